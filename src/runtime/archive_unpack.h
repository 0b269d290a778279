#pragma once
// Streams a gzip-compressed tar archive into a folder by the shell's rules.
//
// - Entry paths: a drive prefix ("C:"), the root and "." components are
//   dropped; an entry whose path holds ".." is skipped without an error; an
//   entry naming the destination itself is skipped; missing parents are made.
// - Nothing outside the destination is created or changed: a parent that
//   resolves (links followed) outside fails the unpack; an entry's own last
//   component is never followed, an existing target is removed first and
//   files are created afresh, so nothing is ever written through a link.
//   Symbolic links are made as recorded; a hard link must name an entry
//   inside the destination (a target with ".." or behind a link that leads
//   out fails the unpack). Devices, fifos and sockets are not made.
// - Modes: mode & 0777 & ~umask (the umask of the moment the unpack starts),
//   as tar gives users other than root; set-user-id, set-group-id and sticky
//   never applied; without the owner-write bit an entry is made read-only.
//   Owners and extended attributes are not applied. Modification times are
//   kept.
// - Folder entries are applied after all other entries (folders are writable
//   while the unpack runs), their modes deepest folder first.
// - The first zero block ends the archive; past it only the gzip member that
//   holds it is checked to its trailer, and at most
//   GzipBlockStream::kTailCap bytes past it are inflated for that. A short
//   block, a header whose checksum does not match, or a truncated, damaged or
//   corrupted gzip stream (its CRC-32 and length trailer are checked) fails
//   the unpack. The archive must be a regular file: a FIFO or a device there
//   fails at once, without blocking.
// After a failure the entries written so far stay on disk (callers remove
// the destination). The archive is read in blocks, never held whole in
// memory.
// A requested `stop` fails the unpack at the next entry or block of at most
// 1 MiB, like any other failure.
#include <expected>
#include <filesystem>
#include <stop_token>
#include <string>

namespace qv {

// Errors name the archive and the cause (and the entry, when one is at fault).
std::expected<void, std::string> unpack_tar_gz(const std::filesystem::path& archive,
                                               const std::filesystem::path& destination,
                                               const std::stop_token& stop = {});

}  // namespace qv
