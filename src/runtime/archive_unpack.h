#pragma once
// Streams a gzip-compressed tar archive into a folder by the shell's rules:
// drive/root/"." components dropped, ".." entries skipped, nothing created or
// changed outside the destination, targets replaced, mtimes kept, read-only
// without the owner-write bit, folders last.
#include <expected>
#include <filesystem>
#include <string>

namespace qv {

std::expected<void, std::string> unpack_tar_gz(const std::filesystem::path& archive,
                                               const std::filesystem::path& destination);

}  // namespace qv
