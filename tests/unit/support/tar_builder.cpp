/*
 * Builds test archives in two ways: write_tar_gz hands whole entries to libarchive and gets a
 * well-formed pax tar in gzip, while ustar_header, tar_data and gzip_bytes let a test lay out tar
 * bytes by hand. gzip_parts builds one gzip member from raw deflate pieces. Each piece comes from
 * a fresh compressor and ends on a full flush, so the pieces can be joined. Runs of zeros reuse
 * one compressed mebibyte, and the CRC and length are folded in piece by piece with crc32_combine.
 */
#include "support/tar_builder.h"

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <locale.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace qv::test {

// Each helper fills a TarEntry in field order (kind, name, data, mode, mtime). The link helpers
// put the target in data and leave mtime empty, so write_tar_gz uses its default.
TarEntry file(std::string name, std::string data, unsigned mode, std::optional<std::time_t> mtime) {
  return {TarEntry::Kind::File, std::move(name), std::move(data), mode, mtime};
}
TarEntry folder(std::string name, unsigned mode, std::optional<std::time_t> mtime) {
  return {TarEntry::Kind::Folder, std::move(name), {}, mode, mtime};
}
TarEntry sym_link(std::string name, std::string target) {
  return {TarEntry::Kind::Symlink, std::move(name), std::move(target), 0777, {}};
}
TarEntry hard_link(std::string name, std::string target) {
  return {TarEntry::Kind::HardLink, std::move(name), std::move(target), 0644, {}};
}

void write_tar_gz(const std::filesystem::path& out, const std::vector<TarEntry>& entries) {
  // Names are UTF-8; under the "C" locale libarchive could not store them in
  // pax headers.
  struct Utf8Locale {
    // newlocale gets a null base, so the C.UTF-8 object is built fresh. uselocale switches only
    // this thread. The destructor restores the previous locale before freeing the new one, both on
    // a throw and on return.
    locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    locale_t previous = uselocale(utf8);
    ~Utf8Locale() {
      uselocale(previous);
      freelocale(utf8);
    }
  } locale;
  std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(), &archive_write_free);
  archive_write_add_filter_gzip(writer.get());
  archive_write_set_format_pax_restricted(writer.get());
  if (archive_write_open_filename(writer.get(), out.c_str()) != ARCHIVE_OK)
    throw std::runtime_error("cannot write " + out.string());
  for (const TarEntry& e : entries) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), &archive_entry_free);
    archive_entry_copy_pathname(entry.get(), e.name.c_str());
    // Entries without an mtime get one fixed timestamp rather than the current time, so the same
    // entries give the same headers on every run.
    archive_entry_set_mtime(entry.get(), e.mtime.value_or(1'600'000'000), 0);
    switch (e.kind) {
      case TarEntry::Kind::File:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.data.size()));
        break;
      case TarEntry::Kind::Folder:
        archive_entry_set_filetype(entry.get(), AE_IFDIR);
        break;
      case TarEntry::Kind::Symlink:
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        archive_entry_copy_symlink(entry.get(), e.data.c_str());
        break;
      case TarEntry::Kind::HardLink:
        // A hard link is typed as a regular file with a hardlink target and no size set, so no
        // data follows its header.
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_copy_hardlink(entry.get(), e.data.c_str());
        break;
    }
    archive_entry_set_perm(entry.get(), e.mode);
    if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK)
      throw std::runtime_error(std::string("cannot add ") + e.name + ": " + archive_error_string(writer.get()));
    // Only files carry data. An empty file writes none, and folders and both kinds of link write a
    // header alone.
    if (e.kind == TarEntry::Kind::File && !e.data.empty())
      archive_write_data(writer.get(), e.data.data(), e.data.size());
  }
  if (archive_write_close(writer.get()) != ARCHIVE_OK) throw std::runtime_error("cannot finish " + out.string());
}

// Fields sit at the fixed ustar offsets: name 0, mode 100, uid 108, gid 116, size 124, mtime 136,
// checksum 148, type 156, link name 157, magic 257 and version 263. Uid and gid are always zero.
std::string ustar_header(std::string_view name, std::size_t size, char type, unsigned mode, long mtime,
                         std::string_view link_target) {
  std::string h(512, '\0');
  // put copies at most width bytes and never writes past the field, so a 120-byte name keeps only
  // its first 100.
  const auto put = [&](std::size_t at, std::size_t width, std::string_view text) { h.replace(at, std::min(width, text.size()), text.substr(0, width)); };
  const auto octal = [&](std::size_t at, std::size_t width, unsigned long long value) {
    char buf[32];
    // The number is zero-padded to width - 1 digits, which leaves the field's last byte NUL. For
    // example, mode 0644 in an 8-byte field becomes "0000644" followed by NUL.
    std::snprintf(buf, sizeof buf, "%0*llo", static_cast<int>(width - 1), value);
    put(at, width - 1, buf);
  };
  put(0, 100, name);
  octal(100, 8, mode);
  octal(108, 8, 0);
  octal(116, 8, 0);
  octal(124, 12, size);
  octal(136, 12, static_cast<unsigned long long>(mtime));
  h[156] = type;
  put(157, 100, link_target);
  put(257, 6, std::string_view("ustar\0", 6));
  put(263, 2, "00");
  // The checksum is summed with its own eight bytes counted as spaces. It is then written as six
  // octal digits, a NUL and a space.
  h.replace(148, 8, 8, ' ');
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  char buf[8];
  std::snprintf(buf, sizeof buf, "%06o", sum);
  h.replace(148, 6, buf, 6);
  h[154] = '\0';
  h[155] = ' ';
  return h;
}

std::string tar_data(std::string_view data) {
  std::string padded(data);
  // The size rounds up to a multiple of 512: 700 bytes become 1024, 512 stay 512, and empty data
  // stays empty.
  padded.resize((data.size() + 511) / 512 * 512, '\0');
  return padded;
}

// windowBits 15 + 16 asks zlib for a gzip wrapper, header and trailer included, at level 6.
std::string gzip_bytes(std::string_view raw) {
  z_stream zs{};
  if (deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  // deflateBound plus some slack lets a single Z_FINISH call finish the stream, so no output loop
  // is needed.
  std::string out(deflateBound(&zs, raw.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  zs.avail_in = static_cast<uInt>(raw.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

namespace {

// Raw deflate of the bytes from a fresh stream, ended by a full flush: the
// pieces are byte-aligned, refer to nothing before them, and so may be put
// one after another into one deflate stream.
std::string deflate_piece(std::string_view raw, int flush) {
  z_stream zs{};
  // A negative windowBits gives raw deflate with no header or trailer; gzip_parts writes those
  // itself.
  if (deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  std::string out(deflateBound(&zs, raw.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  zs.avail_in = static_cast<uInt>(raw.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, flush);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  // A full flush leaves the stream open and returns Z_OK; only Z_FINISH is expected to reach
  // Z_STREAM_END.
  if (rc != (flush == Z_FINISH ? Z_STREAM_END : Z_OK)) throw std::runtime_error("deflate");
  return out;
}

void put_le32(std::string& out, std::uint32_t value) {
  // The least significant byte comes first: 0x12345678 is appended as 78 56 34 12.
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

constexpr std::size_t kZeroChunk = 1 << 20;

uLong crc_of(std::string_view bytes) {
  return crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
}

// Appends the deflate data of `count` zeros and folds them into crc and length.
void append_zeros(std::string& out, std::uint64_t count, uLong& crc, std::uint64_t& length) {
  if (count == 0) return;
  const std::string chunk(kZeroChunk, '\0');
  const std::string chunk_piece = deflate_piece(chunk, Z_FULL_FLUSH);
  const uLong chunk_crc = crc_of(chunk);
  // Room for all of it at once: runs of gigabytes append megabytes, which a
  // growing string would copy over and over.
  out.reserve(out.size() + (count / kZeroChunk + 1) * chunk_piece.size() + 64);
  // For 2.5 MiB the loop appends the cached piece twice and then deflates the last 0.5 MiB on its
  // own. crc32_combine joins each chunk's CRC by its length, so no zero byte is scanned per use.
  for (std::uint64_t left = count; left > 0;) {
    const std::size_t n = left < kZeroChunk ? static_cast<std::size_t>(left) : kZeroChunk;
    const std::string_view zeros = std::string_view(chunk).substr(0, n);
    out += n == kZeroChunk ? chunk_piece : deflate_piece(zeros, Z_FULL_FLUSH);
    crc = crc32_combine(crc, n == kZeroChunk ? chunk_crc : crc_of(zeros), static_cast<z_off_t>(n));
    length += n;
    left -= n;
  }
}

}  // namespace

std::string gzip_parts(const std::vector<GzipPart>& parts, bool complete) {
  // These are the ten fixed bytes of a gzip member header: magic, deflate method, no flags, zero
  // time, no extra flags, then the OS byte.
  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
  uLong crc = crc32(0, nullptr, 0);
  std::uint64_t length = 0;
  for (const GzipPart& part : parts) {
    // An empty part adds no piece of its own, only its run of zeros.
    if (!part.bytes.empty()) {
      out += deflate_piece(part.bytes, Z_FULL_FLUSH);
      crc = crc32_combine(crc, crc_of(part.bytes), static_cast<z_off_t>(part.bytes.size()));
      length += part.bytes.size();
    }
    append_zeros(out, part.zeros_after, crc, length);
  }
  // A member left open ends on a full-flush boundary, so deflated_zeros output can be appended to
  // it.
  if (!complete) return out;
  out += deflate_piece({}, Z_FINISH);  // the final, empty block
  put_le32(out, static_cast<std::uint32_t>(crc));
  // The trailer holds the length modulo 2^32, which the cast gives; a run of 5 GiB stores 1 GiB.
  put_le32(out, static_cast<std::uint32_t>(length));
  return out;
}

std::string deflated_zeros(std::uint64_t count) {
  std::string out;
  uLong crc = crc32(0, nullptr, 0);
  std::uint64_t length = 0;
  append_zeros(out, count, crc, length);
  return out;
}

void write_bytes(const std::filesystem::path& out, std::string_view bytes) {
  std::ofstream stream(out, std::ios::binary | std::ios::trunc);
  stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!stream) throw std::runtime_error("cannot write " + out.string());
}

std::string read_bytes(const std::filesystem::path& in) {
  // One read into a sized string, not a byte at a time: files of megabytes
  // are read under the sanitizers too.
  std::ifstream stream(in, std::ios::binary | std::ios::ate);
  // A missing or unreadable file reads as empty, just like an empty file.
  if (!stream) return {};
  std::string bytes(static_cast<std::size_t>(stream.tellg()), '\0');
  stream.seekg(0);
  stream.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(stream.gcount()));
  return bytes;
}

}  // namespace qv::test
