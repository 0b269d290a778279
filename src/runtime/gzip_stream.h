#pragma once
// Decompresses a gzip file on a thread of its own and hands the bytes out in
// large blocks, so that inflating overlaps with whatever the reader does with
// the previous block. Every member's CRC-32 and length trailer is checked: a
// truncated, damaged or corrupted stream ends in an error, never in a quiet
// short read. Bytes after a complete member that do not start another member
// are ignored, as gzip readers commonly do.
//
// The reader may end the stream early with finish_at(): then only the member
// that holds the reader's end is checked to its trailer, and at most
// kTailCap bytes past the end are ever inflated for that.
#include <cstddef>
#include <cstdint>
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

  // Far above the padding a tar writer puts after the end of an archive.
  static constexpr std::uint64_t kTailCap = 1 << 20;

  // Ends the stream at decompressed offset `end` (what the reader has used).
  // Inflates on, discarding, until the gzip member holding `end` has been
  // checked (its trailer), or until kTailCap bytes past `end`, whichever
  // comes first: a member running on past the cap is taken unchecked, and
  // nothing after the cap or after that member is read. A failure of the
  // stream before either point is the error.
  std::expected<void, std::string> finish_at(std::uint64_t end);

  struct Pipe;  // the queue shared with the inflating thread
  explicit GzipBlockStream(std::unique_ptr<Pipe> pipe);  // through open()

 private:
  std::unique_ptr<Pipe> pipe_;
};

}  // namespace qv
