#include "runtime/dev_client_root.h"

#include <optional>

#ifndef QV_BUILD_PROJECT_DIR
#error "QV_BUILD_PROJECT_DIR must name the shell's project folder on the build machine"
#endif

namespace qv {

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
