#pragma once
// Decompresses a gzip file on a thread of its own and hands the bytes out in
// large blocks, so that inflating overlaps with whatever the reader does with
// the previous block. Every member's CRC-32 and length trailer is checked: a
// truncated, damaged or corrupted stream ends in an error, never in a quiet
// short read. Bytes after a complete member that do not start another member
// are ignored, as gzip readers commonly do.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace qv {

class GzipBlockStream {
 public:
  // Opens the file and starts inflating. Errors name the file and the cause.
  static std::expected<std::unique_ptr<GzipBlockStream>, std::string> open(const std::filesystem::path& file);

  ~GzipBlockStream();  // stops the inflating thread and waits for it
  GzipBlockStream(const GzipBlockStream&) = delete;
  GzipBlockStream& operator=(const GzipBlockStream&) = delete;

  // The next block of decompressed bytes; an empty span once the stream has
  // ended cleanly. The span stays valid until the next call. After an error
  // every later call returns the same error.
  std::expected<std::span<const std::byte>, std::string> next();

  // Reads the rest of the stream, only to verify it, and discards it.
  std::expected<void, std::string> drain();

  struct Pipe;  // the queue shared with the inflating thread
  explicit GzipBlockStream(std::unique_ptr<Pipe> pipe);  // through open()

 private:
  std::unique_ptr<Pipe> pipe_;
};

}  // namespace qv
