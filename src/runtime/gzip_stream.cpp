#include "runtime/gzip_stream.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "sys/files.h"
#include "sys/text.h"
#include "sys/unique_fd.h"

namespace qv {

namespace {

// Large blocks keep the reader's writes large and the hand-over cheap; a few
// in flight let inflating run ahead without holding the archive in memory.
constexpr std::size_t kOutBlock = 1 << 20;
constexpr std::size_t kInBlock = 1 << 20;
constexpr std::size_t kBlocksInFlight = 4;

struct Block {
  std::vector<std::byte> bytes;
  std::size_t used = 0;
};

std::string zlib_message(const z_stream& zs, int code) {
  if (zs.msg != nullptr) return zs.msg;
  return "zlib error " + std::to_string(code);
}

}  // namespace

struct GzipBlockStream::Pipe {
  explicit Pipe(int fd, std::string name) : file(fd), file_name(std::move(name)) {}

  sys::UniqueFd file;
  std::string file_name;

  std::mutex mutex;
  std::condition_variable ready;  // a block, the end or an error is queued
  std::condition_variable space;  // a block was handed back, or stop
  std::deque<Block> queue;
  std::vector<Block> spare;
  std::size_t blocks_out = 0;  // blocks queued or being filled, not yet handed back
  bool finished = false;       // the producer has queued its last block
  std::optional<std::string> error;
  std::uint64_t error_at = 0;  // decompressed offset the stream failed at
  std::optional<std::uint64_t> last_member_end;  // decompressed offset of the latest checked trailer
  bool stopping = false;

  // Set by the reader once it has reached its end; the producer reads them
  // without the lock. kNoLimit until then.
  static constexpr std::uint64_t kNoLimit = UINT64_MAX;
  std::atomic<std::uint64_t> reader_end{kNoLimit};
  std::atomic<std::uint64_t> inflate_limit{kNoLimit};

  Block held;  // the consumer's current block, valid until its next call
  bool holding = false;

  std::thread worker;

  void produce();
  std::optional<Block> take_empty_block();
  bool publish(Block block);
  void note_member_end(std::uint64_t at);
  void finish(std::optional<std::string> failure, std::uint64_t at);
  void hand_back_blocks();
};

std::optional<Block> GzipBlockStream::Pipe::take_empty_block() {
  std::unique_lock lock(mutex);
  space.wait(lock, [&] { return stopping || blocks_out < kBlocksInFlight; });
  if (stopping) return std::nullopt;
  ++blocks_out;
  if (!spare.empty()) {
    Block block = std::move(spare.back());
    spare.pop_back();
    block.used = 0;
    return block;
  }
  Block block;
  block.bytes.resize(kOutBlock);
  return block;
}

bool GzipBlockStream::Pipe::publish(Block block) {
  std::lock_guard lock(mutex);
  if (stopping) return false;
  queue.push_back(std::move(block));
  ready.notify_one();
  return true;
}

void GzipBlockStream::Pipe::note_member_end(std::uint64_t at) {
  std::lock_guard lock(mutex);
  last_member_end = at;
  ready.notify_one();
}

void GzipBlockStream::Pipe::finish(std::optional<std::string> failure, std::uint64_t at) {
  std::lock_guard lock(mutex);
  finished = true;
  error = std::move(failure);
  error_at = at;
  ready.notify_one();
}

// With the mutex held: the consumer's block and every queued one go back.
void GzipBlockStream::Pipe::hand_back_blocks() {
  if (holding) {
    spare.push_back(std::move(held));
    holding = false;
    --blocks_out;
  }
  while (!queue.empty()) {
    spare.push_back(std::move(queue.front()));
    queue.pop_front();
    --blocks_out;
  }
  space.notify_one();
}

void GzipBlockStream::Pipe::produce() {
  z_stream zs{};
  if (inflateInit2(&zs, 15 + 16) != Z_OK) {  // 16: gzip wrapper only, trailer checked
    finish("cannot start the gzip decompressor", 0);
    return;
  }
  struct End {
    z_stream* zs;
    ~End() { inflateEnd(zs); }
  } end{&zs};

  std::vector<unsigned char> in(kInBlock);
  bool input_ended = false;
  bool in_member = true;  // the file must start with a member
  bool any_input = false;

  auto refill = [&]() -> std::optional<std::string> {
    for (;;) {
      const ssize_t n = ::read(file.get(), in.data(), in.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return "cannot read " + file_name + ": " + std::strerror(errno);
      if (n == 0) input_ended = true;
      if (n > 0) any_input = true;
      zs.next_in = in.data();
      zs.avail_in = static_cast<uInt>(n);
      return std::nullopt;
    }
  };

  std::uint64_t produced = 0;  // decompressed bytes so far, over all members
  std::optional<Block> out = take_empty_block();
  if (!out) return;
  // What was inflated before a failure is still handed out first, so that
  // the reader gets as far as the stream allows.
  const auto fail = [&](std::string failure) {
    if (out->used > 0 && !publish(std::move(*out))) return;
    finish(std::move(failure), produced);
  };
  for (;;) {
    const std::uint64_t limit = inflate_limit.load(std::memory_order_acquire);
    if (produced >= limit) break;  // past the reader's end by the tail cap: nothing more is read
    if (zs.avail_in == 0 && !input_ended) {
      if (auto failure = refill()) return fail(std::move(*failure));
    }
    if (!in_member) {
      // A further member may follow; anything else after a complete member
      // is not part of the stream, nor is a member after the reader's end.
      if (produced >= reader_end.load(std::memory_order_acquire)) break;
      if (zs.avail_in == 0 || zs.next_in[0] != 0x1f) break;
      if (inflateReset(&zs) != Z_OK) return fail("cannot restart the gzip decompressor");
      in_member = true;
    }
    if (zs.avail_in == 0 && input_ended) {
      if (!any_input) return fail(file_name + " is empty, not a gzip stream");
      return fail("truncated gzip stream in " + file_name);
    }
    zs.next_out = reinterpret_cast<Bytef*>(out->bytes.data() + out->used);
    zs.avail_out = static_cast<uInt>(std::min<std::uint64_t>(out->bytes.size() - out->used, limit - produced));
    const uInt before = zs.avail_out;
    const int rc = inflate(&zs, Z_NO_FLUSH);
    out->used += before - zs.avail_out;
    produced += before - zs.avail_out;
    if (rc == Z_STREAM_END) {
      in_member = false;
      note_member_end(produced);
    } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
      return fail("damaged gzip stream in " + file_name + ": " + zlib_message(zs, rc));
    }
    if (out->used == out->bytes.size()) {
      if (!publish(std::move(*out))) return;
      out = take_empty_block();
      if (!out) return;
    }
  }
  if (out->used > 0 && !publish(std::move(*out))) return;
  finish(std::nullopt, produced);
}

GzipBlockStream::GzipBlockStream(std::unique_ptr<Pipe> pipe) : pipe_(std::move(pipe)) {
  pipe_->worker = std::thread([p = pipe_.get()] { p->produce(); });
}

GzipBlockStream::~GzipBlockStream() {
  {
    std::lock_guard lock(pipe_->mutex);
    pipe_->stopping = true;
  }
  pipe_->space.notify_all();
  if (pipe_->worker.joinable()) pipe_->worker.join();
}

std::expected<std::unique_ptr<GzipBlockStream>, std::string> GzipBlockStream::open(const std::filesystem::path& file) {
  // A FIFO or a device in the archive's place must neither block nor be read.
  errno = 0;
  sys::UniqueFd fd = sys::open_regular_file(file, O_RDONLY);
  if (!fd) {
    const int code = errno;
    return std::unexpected("cannot open " + sys::path_text(file) + ": " +
                           (code != 0 ? std::strerror(code) : "not a regular file"));
  }
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  auto pipe = std::make_unique<Pipe>(fd.release(), sys::path_text(file));
  return std::make_unique<GzipBlockStream>(std::move(pipe));
}

std::expected<std::span<const std::byte>, std::string> GzipBlockStream::next() {
  Pipe& p = *pipe_;
  std::unique_lock lock(p.mutex);
  if (p.holding) {
    p.spare.push_back(std::move(p.held));
    p.holding = false;
    --p.blocks_out;
    p.space.notify_one();
  }
  p.ready.wait(lock, [&] { return !p.queue.empty() || p.finished; });
  if (!p.queue.empty()) {
    p.held = std::move(p.queue.front());
    p.queue.pop_front();
    p.holding = true;
    return std::span<const std::byte>(p.held.bytes.data(), p.held.used);
  }
  if (p.error) return std::unexpected(*p.error);
  return std::span<const std::byte>();
}

std::expected<void, std::string> GzipBlockStream::finish_at(std::uint64_t end) {
  Pipe& p = *pipe_;
  const std::uint64_t limit = end > Pipe::kNoLimit - kTailCap ? Pipe::kNoLimit : end + kTailCap;
  p.reader_end.store(end, std::memory_order_release);
  p.inflate_limit.store(limit, std::memory_order_release);
  std::unique_lock lock(p.mutex);
  for (;;) {
    // The trailer of the member holding the end was checked; anything the
    // producer met later (another member, garbage, a failure) lies past it.
    if (p.last_member_end && *p.last_member_end >= end) return {};
    p.hand_back_blocks();
    if (p.finished) {
      // A failure past the cap was met only by inflating ahead of the reader.
      if (p.error && p.error_at <= limit) return std::unexpected(*p.error);
      return {};
    }
    p.ready.wait(lock, [&] {
      return !p.queue.empty() || p.finished || (p.last_member_end && *p.last_member_end >= end);
    });
  }
}

}  // namespace qv
