#pragma once
// Reads and writes of the small files the shell handles, and the one safe way
// to open a file that something outside the shell may have put in its place.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "sys/accounts.h"
#include "sys/unique_fd.h"

namespace qv::sys {

// Far above any ready file or build profile a runtime writes.
inline constexpr std::size_t kSmallFileCap = 1024 * 1024;

// Opens the path with the flags plus O_NONBLOCK | O_NOCTTY | O_CLOEXEC, so
// that a FIFO, a terminal or a device cannot hold the open, and keeps the
// descriptor only when it names a regular file (O_NONBLOCK is then cleared
// again). Anything else, or a failed open, gives an invalid descriptor.
UniqueFd open_regular_file(const std::filesystem::path& path, int flags, int mode = 0);

// The whole content of a regular file of at most `cap` bytes; nullopt when it
// cannot be opened, is not a regular file, fails to read or holds more.
std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t cap = kSmallFileCap);

// Creates or replaces the file with the bytes; false on any failure.
bool write_whole_file(const std::filesystem::path& path, std::string_view bytes);

// True when the entry's attributes can be read, links followed.
bool entry_exists(const std::filesystem::path& path);

// Whether only the effective user and root can change what the path names
// (links followed: the entry it reaches counts). Group write counts as the
// owner's own when the group is the owner's private group (see
// is_private_group_of), as in the private-group-and-umask-002 set-up. The
// error says why not: the entry belongs to another user, or others, or a
// group that is not the owner's alone, may write it (a sticky folder too, as
// anyone may still create entries in it), or it cannot be inspected.
std::expected<void, std::string> only_owner_or_root_can_write(const std::filesystem::path& path,
                                                              const AccountDatabase& accounts = system_accounts());

}  // namespace qv::sys
