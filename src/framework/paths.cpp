#include "framework/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>

#include "sys/text.h"

namespace qv::fw {
namespace {

namespace fs = std::filesystem;

// The variable's value when it is an absolute path; relative or empty values
// are ignored, as the XDG base-directory rules require.
std::optional<fs::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return fs::path(value);
}

std::expected<fs::path, std::string> base_dir(const char* variable, const char* home_suffix) {
  if (auto dir = absolute_env(variable)) return *dir;
  if (auto home = absolute_env("HOME")) return *home / home_suffix;
  return std::unexpected(std::string("cannot resolve the folder: neither $") + variable +
                         " nor $HOME is an absolute path");
}

}  // namespace

std::expected<fs::path, std::string> PathResolver::app_local_data_dir() const {
  auto base = base_dir("XDG_DATA_HOME", ".local/share");
  if (!base) return base;
  return *base / identifier_;
}

std::expected<fs::path, std::string> PathResolver::app_data_dir() const {
  auto base = base_dir("XDG_CONFIG_HOME", ".config");
  if (!base) return base;
  return *base / identifier_;
}

std::expected<fs::path, std::string> PathResolver::app_log_dir() const {
  auto local = app_local_data_dir();
  if (!local) return local;
  return *local / "logs";
}

std::expected<fs::path, std::string> PathResolver::resource_dir() const {
  std::error_code error;
  fs::path exe = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected("cannot resolve the executable's path: " + error.message());
  return exe.parent_path();
}

std::expected<fs::path, std::string> PathResolver::temp_dir() const {
  // The session's runtime folder is private to the user by its own rules.
  if (auto runtime_dir = absolute_env("XDG_RUNTIME_DIR")) return *runtime_dir;

  // The temporary folder itself is shared by every user, so only a folder of
  // our own inside it will do.
  const uid_t uid = ::geteuid();
  const fs::path dir = absolute_env("TMPDIR").value_or(fs::path("/tmp")) / (identifier_ + "-" + std::to_string(uid));
  const std::string name = sys::path_text(dir);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected("cannot create the private temporary folder " + name + ": " + std::strerror(errno));
  struct stat info {};
  // lstat: a link planted in the folder's place is refused, not followed.
  if (::lstat(dir.c_str(), &info) != 0)
    return std::unexpected("cannot inspect the private temporary folder " + name + ": " + std::strerror(errno));
  if (!S_ISDIR(info.st_mode))
    return std::unexpected("refusing the private temporary folder " + name + ": it is not a folder (a link, or a file)");
  if (info.st_uid != uid)
    return std::unexpected("refusing the private temporary folder " + name + ": it belongs to another user");
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return std::unexpected("refusing the private temporary folder " + name + ": other users may write to it");
  return dir;
}

}  // namespace qv::fw
