#include "runtime/packaged_runtime.h"

#include <system_error>

#include "runtime/archive_unpack.h"
#include "shared/per_user_folders.h"
#include "sys/files.h"
#include "sys/text.h"

namespace qv {

namespace {

namespace fs = std::filesystem;

// Removes the folder whole. A read-only folder (an entry without the
// owner-write bit) refuses the removal of its content, so on a first refusal
// every folder of the tree is made writable and the removal is tried again.
bool remove_tree(const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (!ec) return true;
  if (fs::is_directory(fs::symlink_status(dir, ec))) {
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      std::error_code entry_ec;
      if (it->is_directory(entry_ec) && !it->is_symlink(entry_ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, entry_ec);
    }
  }
  ec.clear();
  fs::remove_all(dir, ec);
  return !ec;
}

}  // namespace

std::optional<fs::path> resolve_packaged_runtime_in(const fs::path& resource_dir, const fs::path& base_dir,
                                                     const std::string& version_text) {
  const fs::path folder = resource_dir / "client-runtime";
  if (sys::entry_exists(folder)) return folder;  // kind and content are not looked at

  const fs::path archive = resource_dir / "client-runtime.tar.gz";
  if (!sys::entry_exists(archive)) return std::nullopt;

  const fs::path extraction = base_dir / "bundled-client" / version_text;
  const fs::path marker = extraction / ".bundle-ready";
  if (sys::entry_exists(marker) && sys::entry_exists(extraction / "quorvale-client-runtime")) return extraction;

  std::error_code ec;
  if (fs::exists(fs::symlink_status(extraction, ec)) && !remove_tree(extraction)) return std::nullopt;
  fs::create_directories(extraction, ec);
  if (ec) return std::nullopt;
  if (!unpack_tar_gz(archive, extraction)) return std::nullopt;

  // The marker's content is for people only; its existence is what counts.
  fs::remove(marker, ec);
  if (!sys::write_whole_file(marker, sys::path_text(fs::absolute(archive, ec)))) return std::nullopt;
  return extraction;
}

std::optional<fs::path> resolve_packaged_runtime(const fw::AppHandle& app) {
  const auto resource_dir = app.path().resource_dir();
  if (!resource_dir) return std::nullopt;
  return resolve_packaged_runtime_in(*resource_dir, per_user_base_dir(app.path()),
                                     app.package_info().version.text());
}

}  // namespace qv
