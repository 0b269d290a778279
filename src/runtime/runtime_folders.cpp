#include "runtime/runtime_folders.h"

#include <optional>

#ifndef QV_BUILD_PROJECT_DIR
#error "QV_BUILD_PROJECT_DIR must name the shell's project folder on the build machine"
#endif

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

std::filesystem::path dev_client_root_of(const std::filesystem::path& project_dir) {
  // Purely textual: "/a/b/c" gives "/a" and "/a/b" gives "/", while "/a",
  // "/" or "a" have no grandparent and stay as they are. A trailing separator
  // names no further component.
  std::filesystem::path dir = project_dir;
  if (!dir.has_filename() && dir.has_relative_path()) dir = dir.parent_path();
  const auto parent_of = [](const std::filesystem::path& p) -> std::optional<std::filesystem::path> {
    if (!p.has_relative_path()) return std::nullopt;  // a root, or empty
    std::filesystem::path parent = p.parent_path();
    if (parent.empty()) return std::nullopt;  // a single relative component
    return parent;
  };
  const auto parent = parent_of(dir);
  if (!parent) return project_dir;
  const auto grandparent = parent_of(*parent);
  if (!grandparent) return project_dir;
  return *grandparent;
}

std::filesystem::path dev_client_root() {
  return dev_client_root_of(std::filesystem::path(QV_BUILD_PROJECT_DIR));
}

}  // namespace qv
