#include "framework/paths.h"

#include <cstdlib>
#include <optional>
#include <system_error>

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

fs::path PathResolver::temp_dir() const { return absolute_env("TMPDIR").value_or(fs::path("/tmp")); }

}  // namespace qv::fw
