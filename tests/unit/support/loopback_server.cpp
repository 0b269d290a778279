#include "support/loopback_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <stdexcept>

namespace qv::test {
namespace {

using Clock = std::chrono::steady_clock;

// The pause between two copies of an endless answer.
constexpr std::chrono::milliseconds kRepeatPeriod{1};

sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

std::uint16_t bound_port(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("getsockname failed");
  return ntohs(address.sin_port);
}

// True once the header block and the announced body are complete.
bool request_complete(const std::string& text) {
  // Only Content-Length is honoured, and without it the body is empty: headers ending at 30 with
  // Content-Length 3 need at least 30 + 4 + 3 = 37 bytes.
  const auto header_end = text.find("\r\n\r\n");
  if (header_end == std::string::npos) return false;
  std::size_t body_length = 0;
  const std::string headers = text.substr(0, header_end);
  std::size_t line_start = 0;
  while (line_start < headers.size()) {
    auto line_end = headers.find("\r\n", line_start);
    if (line_end == std::string::npos) line_end = headers.size();
    const std::string line = headers.substr(line_start, line_end - line_start);
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (name == "content-length") body_length = std::stoul(line.substr(colon + 1));
    }
    // Past the last line, line_end equals headers.size(), so this overshoots the size and ends the
    // loop.
    line_start = line_end + 2;
  }
  return text.size() >= header_end + 4 + body_length;
}

}  // namespace

LoopbackServer::LoopbackServer(ConnectionScript script) : LoopbackServer(std::vector{std::move(script)}) {}

LoopbackServer::LoopbackServer(std::vector<ConnectionScript> scripts) : scripts_(std::move(scripts)) {
  // An empty list gets one default script: read the request, send nothing, close.
  if (scripts_.empty()) scripts_.emplace_back();
  int pipe_fds[2];
  // The stop pipe is never read, so once the destructor writes its byte, it stays readable for
  // every poll in every thread.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  stop_read_fd_ = pipe_fds[0];
  stop_write_fd_ = pipe_fds[1];

  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port 0 lets the kernel pick a free ephemeral port, which bound_port reads back.
  const sockaddr_in address = loopback_address(0);
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 64) != 0)
    throw std::runtime_error("cannot listen on 127.0.0.1");
  port_ = bound_port(listen_fd_);
  acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackServer::~LoopbackServer() {
  const char stop = 's';
  (void)!::write(stop_write_fd_, &stop, 1);
  // The acceptor is joined first, so no worker is added after the swap; workers are joined outside
  // the lock because serve takes it as it ends.
  acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
  }
  for (auto& worker : workers) worker.join();
  ::close(listen_fd_);
  ::close(stop_read_fd_);
  ::close(stop_write_fd_);
}

std::vector<std::string> LoopbackServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t LoopbackServer::connection_count() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

std::size_t LoopbackServer::reset_count() const {
  std::lock_guard lock(mutex_);
  return resets_;
}

bool LoopbackServer::wait_for_closed(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The predicate guards against spurious wakeups; serve notifies changed_ after each close.
  return changed_.wait_for(lock, timeout, [&] { return closed_ >= count; });
}

void LoopbackServer::count_reset() const {
  std::lock_guard lock(mutex_);
  ++resets_;
}

bool LoopbackServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void LoopbackServer::accept_loop() {
  for (;;) {
    pollfd entries[2] = {{.fd = listen_fd_, .events = POLLIN, .revents = 0},
                         {.fd = stop_read_fd_, .events = POLLIN, .revents = 0}};
    // With no timeout, only a connection, the stop byte or an error ends the wait; EINTR retries,
    // and any other error ends accepting.
    if (::poll(entries, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (entries[1].revents != 0) return;
    if ((entries[0].revents & POLLIN) == 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    const std::size_t index = connections_++;
    // The n-th connection takes script n, the last one repeating: with three scripts, connection
    // index 4 takes min(4, 2) = 2.
    ConnectionScript script = scripts_[std::min(index, scripts_.size() - 1)];
    workers_.emplace_back([this, fd, script = std::move(script)] { serve(fd, script); });
    changed_.notify_all();
  }
}

bool LoopbackServer::wait_or_stop(std::chrono::milliseconds duration, int fd) const {
  const auto deadline = Clock::now() + duration;
  for (;;) {
    // Rounding up keeps a sub-millisecond remainder from becoming a zero timeout: 0.4 ms left
    // waits 1 ms instead of spinning.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd entries[2] = {{.fd = stop_read_fd_, .events = POLLIN, .revents = 0},
                         {.fd = fd, .events = POLLIN, .revents = 0}};
    const int ready = ::poll(entries, fd >= 0 ? 2 : 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    if (entries[0].revents != 0) return true;
    return false;  // the client side has something to say (or has closed)
  }
}

bool LoopbackServer::send_or_stop(int fd, std::string_view bytes) const {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL keeps a closed client from raising SIGPIPE; MSG_DONTWAIT turns a full buffer
    // into EAGAIN, so the stop pipe can be polled.
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EPIPE || errno == ECONNRESET)) count_reset();
    // Only EAGAIN or EWOULDBLOCK go on to wait for room; any other failure, already counted when
    // it was a reset, gives up.
    if (sent == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
    pollfd entries[2] = {{.fd = stop_read_fd_, .events = POLLIN, .revents = 0},
                         {.fd = fd, .events = POLLOUT, .revents = 0}};
    if (::poll(entries, 2, -1) < 0 && errno != EINTR) return false;
    if (entries[0].revents != 0) return false;
  }
  return true;
}

bool LoopbackServer::send_answer(int fd, const ConnectionScript& script) const {
  do {
    // Without trickling, the whole answer goes out in each pass, with a paced 1 ms pause between
    // copies when repeating.
    if (script.trickle_period.count() <= 0) {
      if (!send_or_stop(fd, script.answer)) return false;
      // An endless answer is paced, so that a client draining it until its
      // deadline does not keep two processors busy copying bytes.
      if (script.repeat_answer && wait_or_stop(kRepeatPeriod)) return false;
      // In a do-while, continue jumps to the loop condition, so without repeat_answer this is the
      // only pass.
      continue;
    }
    for (const char& byte : script.answer) {
      if (!send_or_stop(fd, std::string_view(&byte, 1))) return false;
      if (wait_or_stop(script.trickle_period)) return false;
    }
  } while (script.repeat_answer && !script.answer.empty());
  return true;
}

void LoopbackServer::serve(int fd, ConnectionScript script) {
  bool stopped = false;
  if (script.read_request) {
    std::string request;
    const auto deadline = Clock::now() + script.request_read_limit;
    while (!request_complete(request)) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) break;
      // A false return means either the client is readable or time is up; the recv below tells
      // them apart, with EAGAIN sending the loop back to its deadline check.
      if (wait_or_stop(left, fd)) {
        stopped = true;
        break;
      }
      char buffer[4096];
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) break;
      request.append(buffer, static_cast<std::size_t>(got));
    }
    // The request is recorded even when incomplete, timed out or stopped, so requests() shows
    // whatever arrived.
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
    changed_.notify_all();
  }

  if (!stopped && script.delay.count() > 0) stopped = wait_or_stop(script.delay);
  bool answered = !stopped && send_answer(fd, script);
  // The tail follows only a fully sent answer; a stop during tail_delay skips it.
  if (answered && !script.answer_tail.empty()) {
    answered = !wait_or_stop(script.tail_delay) && send_or_stop(fd, script.answer_tail);
  }

  if (answered && script.after_answer == AfterAnswer::HoldOpen) {
    // Hold until the client closes (recv gives 0 or an error) or we stop.
    for (;;) {
      // Data the client sends meanwhile is read and discarded; only a close, an error or a stop
      // ends the hold.
      if (wait_or_stop(std::chrono::hours(1), fd)) break;
      char buffer[4096];
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) break;
    }
  }
  int pending = 0;
  socklen_t length = sizeof pending;
  // Reading SO_ERROR catches a reset that arrived when no send failed.
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) == 0 && (pending == EPIPE || pending == ECONNRESET))
    count_reset();
  if (script.after_answer == AfterAnswer::Reset) {
    // A zero linger timeout makes close send a reset instead of a FIN, and it applies even when
    // answering failed.
    const linger hard{.l_onoff = 1, .l_linger = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  }
  ::close(fd);
  std::lock_guard lock(mutex_);
  ++closed_;
  changed_.notify_all();
}

std::uint16_t unused_loopback_port() {
  // Binds port 0 so the kernel chooses a port, reads that port back and closes the socket again.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = loopback_address(0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    throw std::runtime_error("cannot bind on 127.0.0.1");
  const std::uint16_t port = bound_port(fd);
  ::close(fd);
  return port;
}

}  // namespace qv::test
