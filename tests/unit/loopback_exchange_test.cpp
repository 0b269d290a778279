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

// One deadline of 1.25 s for the whole exchange.
const qv::sys::ExchangeLimits kLimits{.connect_timeout = 250ms, .receive_timeout = 500ms, .send_timeout = 500ms};
// Limits that a peer which answers is never near, even on a loaded machine.
const qv::sys::ExchangeLimits kRoomyLimits{.connect_timeout = 2s, .receive_timeout = 4s, .send_timeout = 4s};
constexpr auto kDeadline = 1250ms;
// Room for a loaded machine on top of a bound.
constexpr auto kSlack = 2s;
constexpr std::size_t kPrefix = 12;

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

// Peers that would hold an exchange bounded only per call, or grow its answer.
TEST(LoopbackExchange, HostilePeersEndByTheOverallDeadline) {
  struct Case {
    const char* name;
    ConnectionScript script;
    std::expected<std::string, ExchangeFailure> result;
  };
  const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  const std::vector<Case> cases = {
      {"1 byte every 0.5 s: each byte within the per-call limit, the prefix not within the deadline",
       {.answer = answer, .trickle_period = 500ms},
       std::unexpected(ExchangeFailure::Receive)},
      {"accepts and never answers",
       {.answer = "", .after_answer = AfterAnswer::HoldOpen},
       std::unexpected(ExchangeFailure::Receive)},
      {"never reads the request nor answers",
       {.answer = "", .after_answer = AfterAnswer::HoldOpen, .read_request = false},
       std::unexpected(ExchangeFailure::Receive)},
      {"reset before any answer", {.answer = "", .after_answer = AfterAnswer::Reset},
       std::unexpected(ExchangeFailure::Receive)},
      {"an endless answer", {.answer = answer, .repeat_answer = true}, "HTTP/1.1 200"},
      {"the answer, then kept open and silent", {.answer = answer, .after_answer = AfterAnswer::HoldOpen},
       "HTTP/1.1 200"},
      {"1 byte every 20 ms: the prefix well within the deadline", {.answer = answer, .trickle_period = 20ms},
       "HTTP/1.1 200"},
  };
  // Side by side, as the peers that hold on take the whole deadline each.
  qv::test::run_side_by_side(cases, [](const Case& c) {
    LoopbackServer server(c.script);
    const auto start = Clock::now();
    const auto result = qv::sys::loopback_exchange(server.port(), "GET / HTTP/1.1\r\n\r\n", kLimits, kPrefix);
    const auto took = Clock::now() - start;
    EXPECT_EQ(result, c.result);
    EXPECT_LT(took, kDeadline + kSlack);
    if (result) {
      EXPECT_LE(result->size(), kPrefix);
    }
  });
}

TEST(LoopbackExchange, NoListenerFailsToConnect) {
  EXPECT_EQ(qv::sys::loopback_exchange(qv::test::unused_loopback_port(), "x", kLimits, kPrefix).error(),
            ExchangeFailure::Connect);
}

}  // namespace
