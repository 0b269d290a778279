#pragma once
// A fresh folder under the system's temporary directory, removed with all its
// content when the object goes away.
#include <filesystem>
#include <string_view>

namespace qv::test {

class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "qv-test");
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }

 private:
  std::filesystem::path path_;
};

}  // namespace qv::test
