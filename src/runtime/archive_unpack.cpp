#include "runtime/archive_unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "runtime/gzip_stream.h"
#include "sys/files.h"
#include "sys/text.h"
#include "sys/unique_fd.h"

namespace qv {

namespace {

using Result = std::expected<void, std::string>;

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

std::string errno_text(int code) { return std::strerror(code); }

using sys::UniqueFd;

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};

// libarchive turns pax headers' UTF-8 names into the calling thread's
// locale; under the "C" locale every non-ASCII name would be a conversion
// warning. A UTF-8 locale for this thread keeps names as the bytes they are.
class Utf8LocaleScope {
 public:
  Utf8LocaleScope() : utf8_(newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr))) {
    if (utf8_ != static_cast<locale_t>(nullptr)) previous_ = uselocale(utf8_);
  }
  ~Utf8LocaleScope() {
    if (utf8_ == static_cast<locale_t>(nullptr)) return;
    uselocale(previous_);
    freelocale(utf8_);
  }
  Utf8LocaleScope(const Utf8LocaleScope&) = delete;
  Utf8LocaleScope& operator=(const Utf8LocaleScope&) = delete;

 private:
  locale_t utf8_;
  locale_t previous_ = static_cast<locale_t>(nullptr);
};

// An entry's path below the destination, as components.
struct EntryPath {
  std::vector<std::string> parts;
  bool has_dot_dot = false;

  std::string joined(std::size_t count) const {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) text += '/';
      text += parts[i];
    }
    return text;
  }
  std::string full() const { return joined(parts.size()); }
};

// Drops a drive prefix ("C:"), the root and "." components; records "..".
EntryPath clean_entry_path(std::string_view raw) {
  EntryPath path;
  bool first = true;
  std::size_t pos = 0;
  while (pos <= raw.size()) {
    std::size_t slash = raw.find('/', pos);
    if (slash == std::string_view::npos) slash = raw.size();
    const std::string_view part = raw.substr(pos, slash - pos);
    pos = slash + 1;
    const bool drive = first && part.size() == 2 && part[1] == ':' &&
                       ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z'));
    first = false;
    if (part.empty() || part == "." || drive) continue;
    if (part == "..") path.has_dot_dot = true;
    path.parts.emplace_back(part);
  }
  return path;
}

// The umask as the process started with it: umask(2) can only be read by
// setting it, which is safe only while no other thread creates files.
const mode_t kStartupUmask = [] {
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}();

// The process's umask now, read without changing it (Linux 4.7 and later);
// else the one it started with.
mode_t current_umask() {
  if (const auto status = sys::read_small_file("/proc/self/status", 64 * 1024)) {
    const std::string_view text(*status);
    const std::size_t at = text.find("\nUmask:");
    if (at != std::string_view::npos) {
      std::size_t pos = at + 7;
      while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
      unsigned value = 0;
      const auto [end, ec] = std::from_chars(text.data() + pos, text.data() + text.size(), value, 8);
      if (ec == std::errc() && end != text.data() + pos) return static_cast<mode_t>(value & 0777);
    }
  }
  return kStartupUmask;
}

// mode & 0777 & ~umask, as tar gives users other than root; without the
// owner-write bit nobody may write.
mode_t final_mode(mode_t archived, mode_t umask) {
  mode_t mode = archived & 0777 & ~umask;
  if ((archived & S_IWUSR) == 0) mode &= ~static_cast<mode_t>(0222);
  return mode;
}

struct PendingFolder {
  std::string rel;
  mode_t mode;
  std::optional<timespec> mtime;
};

std::optional<timespec> entry_mtime(archive_entry* entry) {
  if (!archive_entry_mtime_is_set(entry)) return std::nullopt;
  timespec t{};
  t.tv_sec = archive_entry_mtime(entry);
  t.tv_nsec = archive_entry_mtime_nsec(entry);
  return t;
}

// Writes entries beneath one destination. Every path is opened relative to
// the destination's descriptor; a parent component is used only once it is
// known to be a real folder or a link that resolves inside, and the entry's
// own last component is never followed.
class Extractor {
 public:
  static std::expected<Extractor, std::string> open(const std::filesystem::path& destination, mode_t umask) {
    std::error_code ec;
    std::filesystem::create_directories(destination, ec);
    if (ec) return fail("cannot create " + sys::path_text(destination) + ": " + ec.message());
    UniqueFd fd(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return fail("cannot open " + sys::path_text(destination) + ": " + errno_text(errno));
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(destination.c_str(), nullptr), &std::free);
    if (!real) return fail("cannot resolve " + sys::path_text(destination) + ": " + errno_text(errno));
    return Extractor(std::move(fd), real.get(), umask);
  }

  Result write_entry(archive* reader, archive_entry* entry);
  Result finish_folders();

 private:
  Extractor(UniqueFd dest, std::string dest_real, mode_t umask)
      : dest_(std::move(dest)), dest_real_(std::move(dest_real)), umask_(umask) {}

  bool resolves_inside(const std::string& rel, std::string* resolved_out) const;
  Result make_parents(const EntryPath& path, std::size_t count, bool create);
  Result remove_existing(const std::string& rel);
  Result write_file(archive* reader, archive_entry* entry, const std::string& rel);
  Result write_symlink(archive_entry* entry, const std::string& rel, const char* target);
  Result write_hard_link(const std::string& rel, const char* target);

  UniqueFd dest_;
  std::string dest_real_;
  mode_t umask_;
  // Folders below the destination already known to be real folders (or
  // links resolving inside). Cleared whenever a folder or link is removed.
  std::unordered_set<std::string> safe_dirs_;
  std::vector<PendingFolder> folders_;
};

bool Extractor::resolves_inside(const std::string& rel, std::string* resolved_out) const {
  const std::string absolute = dest_real_ + (dest_real_ == "/" ? "" : "/") + rel;
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(absolute.c_str(), nullptr), &std::free);
  if (!real) return false;
  const std::string_view resolved(real.get());
  if (resolved_out) *resolved_out = resolved;
  if (dest_real_ == "/") return true;
  return resolved == dest_real_ ||
         (resolved.size() > dest_real_.size() && resolved.starts_with(dest_real_) && resolved[dest_real_.size()] == '/');
}

// Makes sure the first `count` components are folders inside the
// destination, creating missing ones when `create` is set.
Result Extractor::make_parents(const EntryPath& path, std::size_t count, bool create) {
  std::string rel;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) rel += '/';
    rel += path.parts[i];
    if (safe_dirs_.contains(rel)) continue;
    struct stat st{};
    if (::fstatat(dest_.get(), rel.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return fail("cannot inspect folder " + rel + ": " + errno_text(errno));
      if (!create) return fail("folder " + rel + " does not exist");
      // Writable while the unpack runs; a folder entry's own mode is applied
      // once everything inside it has been written.
      if (::mkdirat(dest_.get(), rel.c_str(), 0755) != 0 && errno != EEXIST)
        return fail("cannot create folder " + rel + ": " + errno_text(errno));
      if (::fstatat(dest_.get(), rel.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
        return fail("cannot create folder " + rel);
    } else if (S_ISLNK(st.st_mode)) {
      std::string resolved;
      if (!resolves_inside(rel, &resolved)) {
        if (resolved.empty()) return fail("parent folder " + rel + " is a link that does not resolve");
        return fail("parent folder " + rel + " resolves outside the destination, to " + resolved);
      }
      if (::fstatat(dest_.get(), rel.c_str(), &st, 0) != 0 || !S_ISDIR(st.st_mode))
        return fail("parent folder " + rel + " is a link to something that is not a folder");
    } else if (!S_ISDIR(st.st_mode)) {
      return fail("parent folder " + rel + " exists and is not a folder");
    }
    safe_dirs_.insert(rel);
  }
  return {};
}

Result Extractor::remove_existing(const std::string& rel) {
  struct stat st{};
  if (::fstatat(dest_.get(), rel.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return fail("cannot inspect " + rel + ": " + errno_text(errno));
  }
  const bool folder = S_ISDIR(st.st_mode);
  if (folder || S_ISLNK(st.st_mode)) safe_dirs_.clear();
  if (::unlinkat(dest_.get(), rel.c_str(), folder ? AT_REMOVEDIR : 0) != 0)
    return fail("cannot replace existing " + rel + ": " + errno_text(errno));
  return {};
}

Result Extractor::write_file(archive* reader, archive_entry* entry, const std::string& rel) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  UniqueFd fd(::openat(dest_.get(), rel.c_str(), kFlags, 0600));
  if (!fd && errno == EEXIST) {
    if (auto removed = remove_existing(rel); !removed) return removed;
    fd.reset(::openat(dest_.get(), rel.c_str(), kFlags, 0600));
  }
  if (!fd) return fail("cannot create " + rel + ": " + errno_text(errno));

  // Blocks come straight out of the decompressed stream; offsets leave holes
  // for sparse entries.
  la_int64_t end = 0;
  for (;;) {
    const void* data = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    const int rc = archive_read_data_block(reader, &data, &size, &offset);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK) {
      const char* why = archive_error_string(reader);
      return fail("cannot read the data of " + rel + ": " + (why ? why : "unknown error"));
    }
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
      const ssize_t n = ::pwrite(fd.get(), bytes, size, offset);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail("cannot write " + rel + ": " + errno_text(errno));
      bytes += n;
      size -= static_cast<size_t>(n);
      offset += n;
    }
    if (offset > end) end = offset;
  }
  if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > end) {
    if (::ftruncate(fd.get(), archive_entry_size(entry)) != 0)
      return fail("cannot size " + rel + ": " + errno_text(errno));
  }
  if (auto mtime = entry_mtime(entry)) {
    const timespec times[2] = {{0, UTIME_OMIT}, *mtime};
    if (::futimens(fd.get(), times) != 0) return fail("cannot set the time of " + rel + ": " + errno_text(errno));
  }
  if (::fchmod(fd.get(), final_mode(archive_entry_mode(entry), umask_)) != 0)
    return fail("cannot set the mode of " + rel + ": " + errno_text(errno));
  if (::close(fd.release()) != 0) return fail("cannot write " + rel + ": " + errno_text(errno));
  return {};
}

Result Extractor::write_symlink(archive_entry* entry, const std::string& rel, const char* target) {
  // The link is made as recorded; nothing is ever written through it, since
  // parents are checked and last components are never followed.
  if (::symlinkat(target, dest_.get(), rel.c_str()) != 0) {
    if (errno != EEXIST) return fail("cannot create link " + rel + ": " + errno_text(errno));
    if (auto removed = remove_existing(rel); !removed) return removed;
    if (::symlinkat(target, dest_.get(), rel.c_str()) != 0)
      return fail("cannot create link " + rel + ": " + errno_text(errno));
  }
  if (auto mtime = entry_mtime(entry)) {
    const timespec times[2] = {{0, UTIME_OMIT}, *mtime};
    if (::utimensat(dest_.get(), rel.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
      return fail("cannot set the time of link " + rel + ": " + errno_text(errno));
  }
  return {};
}

Result Extractor::write_hard_link(const std::string& rel, const char* target) {
  const EntryPath to = clean_entry_path(target);
  if (to.has_dot_dot) return fail("hard link " + rel + " points outside the destination, to " + target);
  if (to.parts.empty()) return fail("hard link " + rel + " has no target");
  if (auto parents = make_parents(to, to.parts.size() - 1, false); !parents)
    return fail("hard link " + rel + " to " + target + ": " + parents.error());
  const std::string target_rel = to.full();
  // Flags 0: a target that is a symbolic link is linked as the link itself.
  if (::linkat(dest_.get(), target_rel.c_str(), dest_.get(), rel.c_str(), 0) != 0) {
    if (errno != EEXIST) return fail("cannot create hard link " + rel + " to " + target + ": " + errno_text(errno));
    if (auto removed = remove_existing(rel); !removed) return removed;
    if (::linkat(dest_.get(), target_rel.c_str(), dest_.get(), rel.c_str(), 0) != 0)
      return fail("cannot create hard link " + rel + " to " + target + ": " + errno_text(errno));
  }
  return {};
}

Result Extractor::write_entry(archive* reader, archive_entry* entry) {
  const char* raw = archive_entry_pathname(entry);
  if (raw == nullptr) raw = archive_entry_pathname_utf8(entry);
  if (raw == nullptr) return fail("an entry has no readable name");
  const EntryPath path = clean_entry_path(raw);
  if (path.has_dot_dot || path.parts.empty()) return {};  // skipped; "" is the destination itself
  const std::string rel = path.full();

  const char* hard_target = archive_entry_hardlink(entry);
  const mode_t type = archive_entry_filetype(entry);
  if (hard_target == nullptr && type == AE_IFDIR) {
    folders_.push_back({rel, archive_entry_mode(entry), entry_mtime(entry)});
    return {};
  }
  if (hard_target == nullptr && type != AE_IFREG && type != AE_IFLNK) return {};  // devices, fifos, sockets

  if (auto parents = make_parents(path, path.parts.size() - 1, true); !parents) return parents;
  if (hard_target != nullptr) return write_hard_link(rel, hard_target);
  if (type == AE_IFLNK) {
    const char* target = archive_entry_symlink(entry);
    if (target == nullptr) target = archive_entry_symlink_utf8(entry);
    if (target == nullptr) return fail("link " + rel + " has no readable target");
    return write_symlink(entry, rel, target);
  }
  return write_file(reader, entry, rel);
}

Result Extractor::finish_folders() {
  // First every folder exists, then modes and times are applied, so that no
  // later creation changes a folder's time and a read-only folder has already
  // received its content. Modes go on deepest first: a folder without the
  // owner's search bit would bar the way to its sub-folders.
  for (const PendingFolder& folder : folders_) {
    const EntryPath path = clean_entry_path(folder.rel);
    if (auto parents = make_parents(path, path.parts.size() - 1, true); !parents) return parents;
    struct stat st{};
    if (::fstatat(dest_.get(), folder.rel.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode)) {
      if (auto removed = remove_existing(folder.rel); !removed) return removed;
    }
    if (::mkdirat(dest_.get(), folder.rel.c_str(), 0755) != 0 && errno != EEXIST)
      return fail("cannot create folder " + folder.rel + ": " + errno_text(errno));
  }
  const auto depth = [](const PendingFolder& folder) { return std::count(folder.rel.begin(), folder.rel.end(), '/'); };
  std::stable_sort(folders_.begin(), folders_.end(),
                   [&](const PendingFolder& a, const PendingFolder& b) { return depth(a) > depth(b); });
  for (const PendingFolder& folder : folders_) {
    UniqueFd fd(::openat(dest_.get(), folder.rel.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return fail("cannot open folder " + folder.rel + ": " + errno_text(errno));
    if (folder.mtime) {
      const timespec times[2] = {{0, UTIME_OMIT}, *folder.mtime};
      if (::futimens(fd.get(), times) != 0)
        return fail("cannot set the time of folder " + folder.rel + ": " + errno_text(errno));
    }
    if (::fchmod(fd.get(), final_mode(folder.mode, umask_)) != 0)
      return fail("cannot set the mode of folder " + folder.rel + ": " + errno_text(errno));
  }
  return {};
}

constexpr std::string_view kStopped = "the unpack was stopped";

// libarchive pulls the decompressed bytes block by block.
struct ReadContext {
  GzipBlockStream* stream;
  std::stop_token stop;
  std::optional<std::string> error;
};

la_ssize_t read_block(archive* a, void* client, const void** buffer) {
  auto* context = static_cast<ReadContext*>(client);
  // Every byte of a header or an entry's data comes through here, so a stop
  // is seen within one block.
  if (context->stop.stop_requested()) {
    context->error = std::string(kStopped);
    archive_set_error(a, ECANCELED, "%s", context->error->c_str());
    return -1;
  }
  auto block = context->stream->next();
  if (!block) {
    context->error = block.error();
    archive_set_error(a, EIO, "%s", block.error().c_str());
    return -1;
  }
  *buffer = block->data();
  return static_cast<la_ssize_t>(block->size());
}

}  // namespace

std::expected<void, std::string> unpack_tar_gz(const std::filesystem::path& archive_path,
                                               const std::filesystem::path& destination,
                                               const std::stop_token& stop) {
  const std::string name = sys::path_text(archive_path);
  auto stream = GzipBlockStream::open(archive_path);
  if (!stream) return fail(stream.error());
  auto extractor = Extractor::open(destination, current_umask());
  if (!extractor) return fail(extractor.error());

  Utf8LocaleScope locale;
  std::unique_ptr<archive, ArchiveFree> reader(archive_read_new());
  if (!reader) return fail("cannot start the tar reader");
  // Only tar (ustar, pax, GNU, v7); gzip is undone by the stream beneath.
  archive_read_support_format_tar(reader.get());
  ReadContext context{stream->get(), stop, std::nullopt};
  const auto reader_error = [&](std::string_view what) {
    if (context.error) return "cannot unpack " + name + ": " + *context.error;
    const char* why = archive_error_string(reader.get());
    return "cannot unpack " + name + ": " + std::string(what) + (why ? std::string(": ") + why : std::string());
  };
  if (archive_read_open(reader.get(), &context, nullptr, read_block, nullptr) != ARCHIVE_OK)
    return fail(reader_error("not a tar archive"));

  for (;;) {
    // Many small entries may share one block.
    if (stop.stop_requested()) return fail("cannot unpack " + name + ": " + std::string(kStopped));
    archive_entry* entry = nullptr;
    const int rc = archive_read_next_header(reader.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    // A warning too: a damaged header, or a name that cannot be read as written.
    if (rc != ARCHIVE_OK) return fail(reader_error("bad tar header"));
    if (auto written = extractor->write_entry(reader.get(), entry); !written) {
      if (context.error) return fail("cannot unpack " + name + ": " + *context.error);
      return fail("cannot unpack " + name + ": " + written.error());
    }
  }
  // The first zero block ended the archive. What follows is inflated only
  // as far as checking the trailer of the gzip member around the end needs,
  // and never by more than a small fixed amount.
  const la_int64_t used = archive_filter_bytes(reader.get(), -1);
  if (auto rest = (*stream)->finish_at(used < 0 ? 0 : static_cast<std::uint64_t>(used)); !rest)
    return fail("cannot unpack " + name + ": " + rest.error());
  if (auto folders = extractor->finish_folders(); !folders) return fail("cannot unpack " + name + ": " + folders.error());
  return {};
}

}  // namespace qv
