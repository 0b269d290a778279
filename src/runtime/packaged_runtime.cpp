#include "runtime/packaged_runtime.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <random>
#include <string_view>
#include <system_error>

#include "runtime/archive_unpack.h"
#include "shared/per_user_folders.h"
#include "sys/file_lock.h"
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

// Far above any real unpack; a holder past it is taken to be stuck.
constexpr auto kUnpackLockWait = std::chrono::seconds(120);
constexpr std::string_view kPartialInfix = ".partial-";
constexpr std::size_t kPartialTagDigits = 16;

bool is_complete(const fs::path& extraction) {
  return sys::entry_exists(extraction / ".bundle-ready") && sys::entry_exists(extraction / "quorvale-client-runtime");
}

// "<version>.partial-<pid>-<16 hex digits>", as make_partial_folder names them.
bool is_partial_name(std::string_view name) {
  const std::size_t at = name.rfind(kPartialInfix);
  if (at == std::string_view::npos || at == 0) return false;
  const std::string_view rest = name.substr(at + kPartialInfix.size());
  const std::size_t dash = rest.find('-');
  if (dash == 0 || dash == std::string_view::npos || rest.size() - dash - 1 != kPartialTagDigits) return false;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    const bool ok = i < dash ? (c >= '0' && c <= '9')
                             : i == dash || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    if (!ok) return false;
  }
  return true;
}

// Only the lock holder unpacks, so with the lock held every partial folder
// is the remains of an unpack whose process died.
void remove_leftover_partials(const fs::path& bundled) {
  std::error_code ec;
  for (fs::directory_iterator it(bundled, ec), end; !ec && it != end; it.increment(ec)) {
    if (is_partial_name(it->path().filename().native())) remove_tree(it->path());
  }
}

// A fresh folder beside the extraction folder, on the same filesystem, so
// that the finished unpack can be renamed into place.
std::optional<fs::path> make_partial_folder(const fs::path& bundled, const std::string& version_text) {
  std::random_device random;
  for (int attempt = 0; attempt < 8; ++attempt) {
    const unsigned long long tag = (static_cast<unsigned long long>(random()) << 32) | random();
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, "%ld-%016llx", static_cast<long>(::getpid()), tag);
    fs::path partial = bundled / (version_text + std::string(kPartialInfix) + suffix);
    if (::mkdir(partial.c_str(), 0777) == 0) return partial;
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

// Unpacks into the folder and writes the marker last. Whatever the archive
// put in the marker's place is replaced, so that only this marker, written
// after a complete unpack, ever exists.
bool fill_partial(const fs::path& partial, const fs::path& archive, const std::stop_token& stop) {
  if (!unpack_tar_gz(archive, partial, stop)) return false;
  const fs::path marker = partial / ".bundle-ready";
  std::error_code ec;
  if (fs::exists(fs::symlink_status(marker, ec)) && !remove_tree(marker)) return false;
  // The marker's content is for people only; its existence is what counts.
  return sys::write_whole_file(marker, sys::path_text(fs::absolute(archive, ec)));
}

}  // namespace

std::optional<fs::path> resolve_packaged_runtime_in(const fs::path& resource_dir, const fs::path& base_dir,
                                                     const std::string& version_text, const std::stop_token& stop) {
  const fs::path folder = resource_dir / "client-runtime";
  if (sys::entry_exists(folder)) return folder;  // kind and content are not looked at

  const fs::path archive = resource_dir / "client-runtime.tar.gz";
  if (!sys::entry_exists(archive)) return std::nullopt;

  const fs::path bundled = base_dir / "bundled-client";
  const fs::path extraction = bundled / version_text;
  if (is_complete(extraction)) return extraction;  // reuse costs existence checks only

  // One unpack at a time per user: a second shell waits here and then finds
  // the folder the first one finished.
  std::error_code ec;
  fs::create_directories(bundled, ec);
  if (ec) return std::nullopt;
  const auto lock = sys::FileLock::acquire(bundled / ".unpack.lock", kUnpackLockWait, stop);
  if (!lock) return std::nullopt;
  if (is_complete(extraction)) return extraction;

  remove_leftover_partials(bundled);
  if (fs::exists(fs::symlink_status(extraction, ec)) && !remove_tree(extraction)) return std::nullopt;
  const auto partial = make_partial_folder(bundled, version_text);
  if (!partial) return std::nullopt;
  // All or nothing: the extraction folder appears complete, by one rename,
  // or not at all.
  if (!fill_partial(*partial, archive, stop) || ::rename(partial->c_str(), extraction.c_str()) != 0) {
    remove_tree(*partial);
    return std::nullopt;
  }
  return extraction;
}

std::optional<fs::path> resolve_packaged_runtime(const fw::AppHandle& app, const std::stop_token& stop) {
  const auto resource_dir = app.path().resource_dir();
  if (!resource_dir) return std::nullopt;
  const auto base_dir = per_user_base_dir(app.path());
  if (!base_dir) return std::nullopt;
  return resolve_packaged_runtime_in(*resource_dir, *base_dir, app.package_info().version.text(), stop);
}

}  // namespace qv
