#include "sys/loopback_exchange.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "sys/unique_fd.h"

namespace qv::sys {
namespace {

using std::chrono::steady_clock;

// Waits for the events on the socket until the deadline. False when the
// deadline passes first or poll fails; an error or hang-up on the socket
// counts as ready, so that the following call reports it.
bool wait_until_ready(int fd, short events, steady_clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{.fd = fd, .events = events, .revents = 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0;
  }
}

// A non-blocking socket connected within the deadline; it stays
// non-blocking, so that every later step is bounded by poll alone.
UniqueFd connect_loopback(std::uint16_t port, steady_clock::time_point deadline) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return {};

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
  if (errno != EINPROGRESS && errno != EINTR) return {};
  if (!wait_until_ready(fd.get(), POLLOUT, deadline)) return {};
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return {};
  return fd;
}

// The end of a wait for one call: its own limit from now, but never past the
// exchange's deadline.
steady_clock::time_point call_deadline(std::chrono::milliseconds limit, steady_clock::time_point deadline) {
  return std::min(steady_clock::now() + limit, deadline);
}

bool send_all(int fd, std::string_view request, std::chrono::milliseconds limit,
              steady_clock::time_point deadline) {
  while (!request.empty()) {
    // MSG_NOSIGNAL: a peer that has gone must fail the send, not end the shell.
    const ssize_t sent = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      request.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_until_ready(fd, POLLOUT, call_deadline(limit, deadline))) return false;
      continue;
    }
    return false;
  }
  return true;
}

// Reads until the peer closes the connection, keeping the first `prefix`
// bytes. False on a receive error, on a wait for bytes that outlasts `limit`,
// or once the deadline has passed, also under a peer that never lets a
// receive wait.
bool read_to_end(int fd, std::string& kept, std::size_t prefix, std::chrono::milliseconds limit,
                 steady_clock::time_point deadline) {
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got == 0) return true;
    if (got > 0) {
      const std::size_t room = prefix - kept.size();
      kept.append(buffer, std::min(room, static_cast<std::size_t>(got)));
      if (steady_clock::now() >= deadline) return false;
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    if (!wait_until_ready(fd, POLLIN, call_deadline(limit, deadline))) return false;
  }
}

}  // namespace

std::expected<std::string, ExchangeFailure> loopback_exchange(std::uint16_t port, std::string_view request,
                                                              const ExchangeLimits& limits,
                                                              std::size_t answer_prefix) {
  const auto start = steady_clock::now();
  const auto deadline = start + limits.connect_timeout + limits.send_timeout + limits.receive_timeout;

  const UniqueFd fd = connect_loopback(port, start + limits.connect_timeout);
  if (!fd) return std::unexpected(ExchangeFailure::Connect);
  if (!send_all(fd.get(), request, limits.send_timeout, deadline)) return std::unexpected(ExchangeFailure::Send);

  std::string answer;
  answer.reserve(answer_prefix);
  if (!read_to_end(fd.get(), answer, answer_prefix, limits.receive_timeout, deadline))
    return std::unexpected(ExchangeFailure::Receive);
  return answer;
}

}  // namespace qv::sys
