#include "shared/per_user_folders.h"

#include <optional>
#include <string>
#include <string_view>

#include "sys/env.h"
#include "sys/text.h"

namespace qv {

std::filesystem::path per_user_base_dir(const fw::PathResolver& paths) {
  // Each candidate counts once its system folder is obtained; none is tested
  // for existence, and the temporary folder is the unconditional last resort.
  if (auto local = paths.app_local_data_dir()) return *local;
  if (auto roaming = paths.app_data_dir()) return *roaming;
  if (auto logs = paths.app_log_dir()) return *logs;
  return paths.temp_dir();
}

std::filesystem::path client_runtime_data_dir(const fw::PathResolver& paths) {
  return per_user_base_dir(paths) / "client-runtime";
}

std::filesystem::path client_runtime_data_dir(const fw::AppHandle& app) {
  return client_runtime_data_dir(app.path());
}

bool env_flag_enabled(const char* name) {
  const std::optional<std::string> value = sys::read_env(name);
  if (!value) return false;
  const std::string word = sys::ascii_lower(sys::trim_white_space(*value));
  return word == "1" || word == "on" || word == "yes" || word == "true";
}

}  // namespace qv
