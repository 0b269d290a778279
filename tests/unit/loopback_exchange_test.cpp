#include "sys/loopback_exchange.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/loopback_server.h"
#include "support/side_by_side.h"

namespace {

using namespace std::chrono_literals;
using qv::sys::ExchangeFailure;
using qv::test::AfterAnswer;
using qv::test::ConnectionScript;
using qv::test::LoopbackServer;
using Clock = std::chrono::steady_clock;

// A receive limit of 0.5 s per wait, and one deadline of 1.25 s for the whole
// exchange.
const qv::sys::ExchangeLimits kLimits{.connect_timeout = 250ms, .receive_timeout = 500ms, .send_timeout = 500ms};
// Limits that a peer which answers is never near, even on a loaded machine.
const qv::sys::ExchangeLimits kRoomyLimits{.connect_timeout = 2s, .receive_timeout = 4s, .send_timeout = 4s};
constexpr auto kDeadline = 1250ms;
// Room for a loaded machine on top of a bound.
constexpr auto kSlack = 2s;
constexpr std::size_t kPrefix = 12;

// For readable failures: the kept bytes, or the failure's name.
std::string outcome(const std::expected<std::string, ExchangeFailure>& result) {
  if (result) return "answer \"" + *result + "\"";
  switch (result.error()) {
    case ExchangeFailure::Connect:
      return "Connect failure";
    case ExchangeFailure::Send:
      return "Send failure";
    case ExchangeFailure::Receive:
      return "Receive failure";
  }
  return "unknown failure";
}

TEST(LoopbackExchange, SendsTheWholeRequestAndKeepsOnlyThePrefix) {
  const std::string body(200'000, 'b');  // larger than one socket buffer's worth of sends
  const std::string request =
      "POST /x HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  LoopbackServer server({.answer = "HTTP/1.1 200 OK\r\n\r\n" + std::string(100'000, 'a')});

  EXPECT_EQ(qv::sys::loopback_exchange(server.port(), request, kRoomyLimits, kPrefix), "HTTP/1.1 200");
  ASSERT_TRUE(server.wait_for_requests(1, 2s));
  EXPECT_EQ(server.requests().at(0), request);
}

TEST(LoopbackExchange, PeerClosingBeforeThePrefixGivesWhatArrived) {
  LoopbackServer short_answer({.answer = "HTTP/1.1 20"});
  EXPECT_EQ(qv::sys::loopback_exchange(short_answer.port(), "GET / HTTP/1.1\r\n\r\n", kRoomyLimits, kPrefix),
            "HTTP/1.1 20");
  LoopbackServer no_answer({.answer = ""});
  EXPECT_EQ(qv::sys::loopback_exchange(no_answer.port(), "GET / HTTP/1.1\r\n\r\n", kRoomyLimits, kPrefix), "");
}

// Only an answer read to the peer's close counts. A peer that does not close
// ends the exchange by the receive limit when it falls silent, and by the
// overall deadline when it keeps sending, whatever it had answered by then.
TEST(LoopbackExchange, OnlyAnAnswerEndedByThePeerCounts) {
  struct Case {
    const char* name;
    ConnectionScript script;
    std::expected<std::string, ExchangeFailure> result;
    Clock::duration at_least;
  };
  const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n";
  const auto failed = std::unexpected(ExchangeFailure::Receive);
  const std::vector<Case> cases = {
      {"the answer, then closed", {.answer = answer}, "HTTP/1.1 200", 0ms},
      {"head, then body 50 ms later, then closed",
       {.answer = answer, .answer_tail = "ok", .tail_delay = 50ms},
       "HTTP/1.1 200",
       50ms},
      {"1 byte every 20 ms, then closed", {.answer = "HTTP/1.1 200", .trickle_period = 20ms}, "HTTP/1.1 200", 0ms},
      {"the answer, then kept open and silent", {.answer = answer, .after_answer = AfterAnswer::HoldOpen}, failed,
       kLimits.receive_timeout},
      {"reset after the answer", {.answer = answer, .after_answer = AfterAnswer::Reset}, failed, 0ms},
      {"an endless answer", {.answer = answer, .repeat_answer = true}, failed, kDeadline},
      {"an endless answer, 1 byte every 100 ms: each within the receive limit",
       {.answer = answer, .trickle_period = 100ms, .repeat_answer = true},
       failed,
       kDeadline},
      {"1 byte every 0.3 s: the prefix not within the deadline", {.answer = answer, .trickle_period = 300ms},
       failed, kDeadline},
      {"accepts and never answers", {.answer = "", .after_answer = AfterAnswer::HoldOpen}, failed,
       kLimits.receive_timeout},
      {"never reads the request nor answers",
       {.answer = "", .after_answer = AfterAnswer::HoldOpen, .read_request = false},
       failed,
       kLimits.receive_timeout},
      {"reset before any answer", {.answer = "", .after_answer = AfterAnswer::Reset}, failed, 0ms},
  };
  // Side by side, as the peers that hold on take a limit each.
  qv::test::run_side_by_side(cases, [](const Case& c) {
    LoopbackServer server(c.script);
    const auto start = Clock::now();
    const auto result = qv::sys::loopback_exchange(server.port(), "GET / HTTP/1.1\r\n\r\n", kLimits, kPrefix);
    const auto took = Clock::now() - start;
    EXPECT_EQ(outcome(result), outcome(c.result));
    EXPECT_GE(took, c.at_least);
    EXPECT_LT(took, kDeadline + kSlack);
  });
}

// The receive limit bounds each wait for the peer's bytes, not only the
// exchange: a peer that falls silent fails it long before a far deadline,
// and one whose pauses are each shorter than the limit does not.
TEST(LoopbackExchange, TheReceiveLimitBoundsEachWait) {
  const qv::sys::ExchangeLimits far_deadline{.connect_timeout = 250ms, .receive_timeout = 1s, .send_timeout = 10s};
  struct Case {
    const char* name;
    ConnectionScript script;
    std::expected<std::string, ExchangeFailure> result;
  };
  const std::vector<Case> cases = {
      {"silent after the answer", {.answer = "HTTP/1.1 202 Accepted\r\n\r\n", .after_answer = AfterAnswer::HoldOpen},
       std::unexpected(ExchangeFailure::Receive)},
      {"silent from the start", {.answer = "", .after_answer = AfterAnswer::HoldOpen},
       std::unexpected(ExchangeFailure::Receive)},
      {"pauses of 200 ms, then closed",
       {.answer = "HTTP/1.1 202", .delay = 200ms, .answer_tail = " Accepted\r\n\r\n", .tail_delay = 200ms},
       "HTTP/1.1 202"},
  };
  qv::test::run_side_by_side(cases, [&](const Case& c) {
    LoopbackServer server(c.script);
    const auto start = Clock::now();
    EXPECT_EQ(outcome(qv::sys::loopback_exchange(server.port(), "GET / HTTP/1.1\r\n\r\n", far_deadline, kPrefix)),
              outcome(c.result));
    EXPECT_LT(Clock::now() - start, far_deadline.receive_timeout + kSlack) << "held to the deadline";
  });
}

TEST(LoopbackExchange, NoListenerFailsToConnect) {
  EXPECT_EQ(qv::sys::loopback_exchange(qv::test::unused_loopback_port(), "x", kLimits, kPrefix).error(),
            ExchangeFailure::Connect);
}

}  // namespace
