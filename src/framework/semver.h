#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace qv::fw {

// A semantic version (semver.org 2.0.0).
struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // empty when none
  std::string build;        // empty when none

  static std::expected<SemVer, std::string> parse(std::string_view text);
  // major.minor.patch, then "-pre" and "+build" when present.
  std::string text() const;
};

}  // namespace qv::fw
