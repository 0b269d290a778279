#pragma once
// A scripted HTTP-ish server on 127.0.0.1 for tests of the shell's loopback
// exchanges.
//
//   qv::test::LoopbackServer server({.answer = "HTTP/1.1 200 OK\r\n\r\n"});
//   ... exercise the code under test against server.port() ...
//   server.wait_for_requests(1, 2s);
//   EXPECT_EQ(server.requests().at(0), "GET /status HTTP/1.1\r\n...");
//
// Each accepted connection is served on its own thread by one
// ConnectionScript (the n-th connection takes the n-th script; the last one
// repeats):
//   1. unless read_request is false, read the request: up to the end of the
//      header block ("\r\n\r\n") plus the Content-Length body if there is one,
//      or until the client closes, or until request_read_limit passes;
//      the bytes read are recorded, in order of connection, in requests();
//   2. wait `delay`;
//   3. send `answer` (possibly empty): at once, or one byte every
//      `trickle_period` when that is set, and over and over again, without
//      end, when `repeat_answer` is set (a copy a millisecond at full speed,
//      until the client closes or the server is destroyed);
//   3a. when `answer_tail` is set: wait `tail_delay`, then send it as a
//      second write (a runtime that writes its head and then its body);
//   4. then, by `after_answer`:
//        Close     - close the connection (a FIN),
//        Reset     - close it with a TCP reset (SO_LINGER 0),
//        HoldOpen  - keep it open and silent until the client closes it or
//                    the server is destroyed.
// Every send that fails with EPIPE or ECONNRESET, and a reset pending on a
// socket when it is closed, counts in reset_count(): the client reset the
// connection while the server was still answering.
// The destructor stops accepting, wakes every connection thread (waits and
// holds end early), joins them and closes every socket.
// All members are safe to call from any thread.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qv::test {

enum class AfterAnswer { Close, Reset, HoldOpen };

struct ConnectionScript {
  std::string answer;
  std::chrono::milliseconds delay{0};
  AfterAnswer after_answer = AfterAnswer::Close;
  bool read_request = true;
  std::chrono::milliseconds request_read_limit{5000};
  std::chrono::milliseconds trickle_period{0};
  bool repeat_answer = false;
  std::string answer_tail{};
  std::chrono::milliseconds tail_delay{0};
};

class LoopbackServer {
 public:
  explicit LoopbackServer(ConnectionScript script);
  explicit LoopbackServer(std::vector<ConnectionScript> scripts);
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
  ~LoopbackServer();

  // The ephemeral port the server listens on.
  std::uint16_t port() const { return port_; }

  // Requests recorded so far, one text per connection that completed step 1.
  std::vector<std::string> requests() const;
  // Connections accepted so far.
  std::size_t connection_count() const;
  // Resets the server met while answering (see above); 0 when none did.
  std::size_t reset_count() const;
  // Waits until at least `count` connections are closed on the server's
  // side; false on time-out.
  bool wait_for_closed(std::size_t count, std::chrono::milliseconds timeout) const;
  // Waits until at least `count` requests were recorded; false on time-out.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  void accept_loop();
  void serve(int fd, ConnectionScript script);
  // Sleeps up to `duration`, or less when the server stops or (when fd >= 0)
  // the client's side becomes readable/closes. True when the server stops.
  bool wait_or_stop(std::chrono::milliseconds duration, int fd = -1) const;
  // Sends the bytes, waiting for room while the server runs. False when the
  // client has gone or the server stops.
  bool send_or_stop(int fd, std::string_view bytes) const;
  // Step 3 of the script; false when the client has gone or the server stops.
  bool send_answer(int fd, const ConnectionScript& script) const;
  void count_reset() const;

  std::vector<ConnectionScript> scripts_;
  int listen_fd_ = -1;
  int stop_read_fd_ = -1;
  int stop_write_fd_ = -1;
  std::uint16_t port_ = 0;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> requests_;
  std::size_t connections_ = 0;
  mutable std::size_t resets_ = 0;
  std::size_t closed_ = 0;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// A port on 127.0.0.1 that nothing listens on at the moment of the call
// (bound, read and released again).
std::uint16_t unused_loopback_port();

}  // namespace qv::test
