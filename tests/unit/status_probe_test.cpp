#include "runtime/status_probe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/loopback_server.h"
#include "support/side_by_side.h"

namespace {

using namespace std::chrono_literals;
using qv::test::AfterAnswer;
using qv::test::ConnectionScript;
using qv::test::LoopbackServer;
using Clock = std::chrono::steady_clock;

std::string url_for(std::uint16_t port) {
  return "http://127.0.0.1:" + std::to_string(port) + "/?desktop_shell_host=shell";
}

TEST(ProbeRuntimeStatus, SendsTheStatusRequest) {
  LoopbackServer server({.answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"});
  EXPECT_EQ(qv::runtime_url_if_status_ok(server.port()), url_for(server.port()));
  ASSERT_TRUE(server.wait_for_requests(1, 2s));
  EXPECT_EQ(server.requests().at(0), "GET /status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                                         "\r\nConnection: close\r\n\r\n");
}

TEST(ProbeRuntimeStatus, JudgesOnlyTheFirstTwelveBytes) {
  struct Case {
    std::string answer;
    bool ready;
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\n\r\n", true},
      {"HTTP/1.0 200 OK\r\nServer: x\r\n\r\nbody", true},
      {"HTTP/1.1 200", true},                 // exactly twelve bytes
      {"HTTP/1.1 2000 odd\r\n\r\n", true},    // nothing after byte twelve is examined
      {"HTTP/1.1 204 No Content\r\n\r\n", false},
      {"HTTP/1.1 301 Moved\r\nLocation: /\r\n\r\n", false},
      {"HTTP/1.1 404 Not Found\r\n\r\n", false},
      {"HTTP/1.1 500 Error\r\n\r\n", false},
      {"HTTP/1.1 20", false},                 // eleven bytes
      {"", false},                            // closed without an answer
      {"http/1.1 200 OK\r\n\r\n", false},
      {"HTTP/2 200 OK\r\n\r\n", false},
      {" HTTP/1.1 200 OK\r\n\r\n", false},
  };
  for (const auto& c : cases) {
    LoopbackServer server({.answer = c.answer});
    EXPECT_EQ(qv::runtime_url_if_status_ok(server.port()).has_value(), c.ready) << testing::PrintToString(c.answer);
  }
}

TEST(ProbeRuntimeStatus, LateAnswerWithinTheReceiveTimeOutPasses) {
  LoopbackServer server({.answer = "HTTP/1.1 200 OK\r\n\r\n", .delay = 300ms});
  EXPECT_EQ(qv::runtime_url_if_status_ok(server.port()), url_for(server.port()));
}

// A 200 counts only once the runtime has closed the connection: one that
// falls silent fails after 700 ms, one that keeps sending by the deadline of
// 250 ms + 700 ms + 700 ms from the start, whatever it had answered.
TEST(ProbeRuntimeStatus, PassesOnlyWhenTheRuntimeClosesAfterA200) {
  struct Case {
    const char* name;
    ConnectionScript script;
    bool ready;
    Clock::duration at_least;
  };
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  const std::vector<Case> cases = {
      {"200, then closed", {.answer = ok}, true, 0ms},
      {"1 byte every 20 ms, then closed", {.answer = "HTTP/1.1 200 OK\r\n\r\n", .trickle_period = 20ms}, true,
       0ms},
      {"200, then kept open and silent", {.answer = ok, .after_answer = AfterAnswer::HoldOpen}, false, 700ms},
      {"404, then kept open and silent",
       {.answer = "HTTP/1.1 404 Not Found\r\n\r\n", .after_answer = AfterAnswer::HoldOpen},
       false,
       700ms},
      {"an endless 200 answer", {.answer = ok, .repeat_answer = true}, false, 1650ms},
      {"200 trickled for ever, 1 byte every 100 ms",
       {.answer = ok, .trickle_period = 100ms, .repeat_answer = true},
       false,
       1650ms},
      {"1 byte every 0.5 s", {.answer = ok, .trickle_period = 500ms}, false, 1650ms},
      {"accepts and never answers", {.answer = "", .after_answer = AfterAnswer::HoldOpen}, false, 700ms},
  };
  // Side by side, as the peers that hold on take a limit each.
  qv::test::run_side_by_side(cases, [](const Case& c) {
    LoopbackServer server(c.script);
    const auto start = Clock::now();
    EXPECT_EQ(qv::runtime_url_if_status_ok(server.port()).has_value(), c.ready);
    const auto took = Clock::now() - start;
    EXPECT_GE(took, c.at_least);
    EXPECT_LT(took, 1650ms + 2s);
  });
}

// A runtime that writes its head and then its body, 50 ms apart, as Python's
// http.server does, and closes: the probe reads it to the end, so neither the
// body nor the close meets a reset, and the verdict is the head's.
TEST(ProbeRuntimeStatus, ARuntimeStillWritingItsAnswerIsNotReset) {
  struct Case {
    std::string head;
    bool ready;
  };
  const Case cases[] = {
      {"HTTP/1.0 200 OK\r\nContent-Type: application/json\r\nContent-Length: 15\r\n\r\n", true},
      {"HTTP/1.0 503 Service Unavailable\r\nContent-Length: 15\r\n\r\n", false},
  };
  for (const auto& c : cases) {
    LoopbackServer server({.answer = c.head, .answer_tail = R"({"status":"ok"})", .tail_delay = 50ms});
    const auto start = Clock::now();
    EXPECT_EQ(qv::runtime_url_if_status_ok(server.port()).has_value(), c.ready) << c.head;
    EXPECT_LT(Clock::now() - start, 1650ms) << "ended when the runtime closed, not at the deadline";
    ASSERT_TRUE(server.wait_for_closed(1, 2s));
    EXPECT_EQ(server.reset_count(), 0u) << c.head;
  }
}

TEST(ProbeRuntimeStatus, NoListenerFailsPromptly) {
  const std::uint16_t port = qv::test::unused_loopback_port();
  const auto start = Clock::now();
  EXPECT_EQ(qv::runtime_url_if_status_ok(port), std::nullopt);
  EXPECT_LT(Clock::now() - start, 2s);
}

TEST(ProbeRuntimeStatus, PortZeroAsksNobody) {
  const auto start = Clock::now();
  EXPECT_EQ(qv::runtime_url_if_status_ok(0), std::nullopt);
  EXPECT_LT(Clock::now() - start, 100ms);
}

}  // namespace
