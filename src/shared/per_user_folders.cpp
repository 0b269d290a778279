#include "shared/per_user_folders.h"

namespace qv {

std::expected<std::filesystem::path, std::string> per_user_base_dir(const fw::PathResolver& paths) {
  // Each candidate counts once its system folder is obtained; none is tested
  // for existence. The temporary folder is the last resort, and only when it
  // is the user's own: a shared one would let another user plant the
  // runtime, the log or the ready file.
  if (auto local = paths.app_local_data_dir()) return *local;
  if (auto roaming = paths.app_data_dir()) return *roaming;
  if (auto logs = paths.app_log_dir()) return *logs;
  return paths.temp_dir();
}

std::expected<std::filesystem::path, std::string> client_runtime_data_dir(const fw::PathResolver& paths) {
  auto base = per_user_base_dir(paths);
  if (!base) return base;
  return *base / "client-runtime";
}

std::expected<std::filesystem::path, std::string> client_runtime_data_dir(const fw::AppHandle& app) {
  return client_runtime_data_dir(app.path());
}

}  // namespace qv
