#include "sys/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace qv::sys {

UniqueFd open_regular_file(const std::filesystem::path& path, int flags, int mode) {
  UniqueFd fd(::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode));
  if (!fd) return {};
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  // Regular files ignore O_NONBLOCK today; clearing it keeps later reads and
  // writes plain blocking ones whatever a filesystem makes of the flag.
  const int status = ::fcntl(fd.get(), F_GETFL);
  if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) return {};
  return fd;
}

std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t cap) {
  const UniqueFd fd = open_regular_file(path, O_RDONLY);
  if (!fd) return std::nullopt;

  // The size on disk is only a hint (the file may change while it is read):
  // the cap is enforced on the bytes actually read, one past it telling "too
  // large" apart from "exactly at the cap".
  std::string content;
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (content.size() + static_cast<std::size_t>(got) > cap) return std::nullopt;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  return content;
}

bool write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd.valid()) return false;
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd.get(), bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

bool entry_exists(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

std::expected<void, std::string> only_owner_or_root_can_write(const std::filesystem::path& path,
                                                              const AccountDatabase& accounts) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    return std::unexpected("cannot inspect it: " + std::error_code(errno, std::system_category()).message());
  }
  if (info.st_uid != ::geteuid() && info.st_uid != 0)
    return std::unexpected("it belongs to another user (uid " + std::to_string(info.st_uid) + ")");
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
  if ((info.st_mode & S_IWOTH) != 0)
    return std::unexpected(std::string("other users may write to it (mode ") + mode + ")");
  if ((info.st_mode & S_IWGRP) != 0 && !is_private_group_of(accounts, info.st_gid, info.st_uid)) {
    return std::unexpected(std::string("other users may write to it (mode ") + mode + ", and its group " +
                           std::to_string(info.st_gid) + " is not its owner's alone)");
  }
  return {};
}

}  // namespace qv::sys
