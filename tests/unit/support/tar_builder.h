#pragma once
// Archives that tests build themselves.
//
//   write_tar_gz(dir / "a.tar.gz", {file("bin/run", "#!/bin/sh\n", 0755), sym_link("sh", "bin/run"), folder("bin", 0555)});
//
// write_tar_gz writes a well-formed pax archive with libarchive, entry names
// exactly as given (absolute names and ".." included). For malformed archives
// build the tar bytes by hand with ustar_header / tar_data / kTarEnd and wrap
// them with gzip_bytes.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::test {

struct TarEntry {
  enum class Kind { File, Folder, Symlink, HardLink };
  Kind kind = Kind::File;
  std::string name;
  std::string data;  // file content, or the link's target
  unsigned mode = 0644;
  std::optional<std::time_t> mtime;
};

TarEntry file(std::string name, std::string data, unsigned mode = 0644, std::optional<std::time_t> mtime = {});
TarEntry folder(std::string name, unsigned mode = 0755, std::optional<std::time_t> mtime = {});
TarEntry sym_link(std::string name, std::string target);
TarEntry hard_link(std::string name, std::string target);

void write_tar_gz(const std::filesystem::path& out, const std::vector<TarEntry>& entries);

// One 512-byte ustar header with a correct checksum.
std::string ustar_header(std::string_view name, std::size_t size, char type = '0', unsigned mode = 0644,
                         long mtime = 0, std::string_view link_target = {});
// The data padded to whole 512-byte blocks.
std::string tar_data(std::string_view data);
// The end-of-archive marker: two zero blocks.
inline const std::string kTarEnd(1024, '\0');

// The bytes as one gzip member (with its CRC-32 and length trailer).
std::string gzip_bytes(std::string_view raw);
// One gzip member of the parts' bytes, each followed by its run of zeros.
// The zeros come from one compressed chunk repeated, so that runs of
// gigabytes cost megabytes and milliseconds. Without `complete` the member
// stops after the last part, with no end block and no trailer: a reader that
// gets there fails.
struct GzipPart {
  std::string bytes;
  std::uint64_t zeros_after = 0;
};
std::string gzip_parts(const std::vector<GzipPart>& parts, bool complete = true);
// The deflate data gzip_parts writes for a run of `count` zeros: appended to a
// member that gzip_parts left open (complete = false), it continues that
// member as a further part of zeros would, and leaves it open.
std::string deflated_zeros(std::uint64_t count);
void write_bytes(const std::filesystem::path& out, std::string_view bytes);
std::string read_bytes(const std::filesystem::path& in);

}  // namespace qv::test
