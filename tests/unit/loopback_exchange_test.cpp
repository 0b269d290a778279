#include "sys/loopback_exchange.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/loopback_server.h"

namespace {

using namespace std::chrono_literals;
using qv::sys::ExchangeFailure;
using qv::test::AfterAnswer;
using qv::test::LoopbackServer;

const qv::sys::ExchangeLimits kLimits{.connect_timeout = 250ms, .receive_timeout = 500ms, .send_timeout = 500ms};

TEST(LoopbackExchange, SendsTheWholeRequestAndReadsToTheEndOfTheStream) {
  const std::string body(200'000, 'b');  // larger than one socket buffer's worth of sends
  const std::string request =
      "POST /x HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  const std::string answer = "HTTP/1.1 200 OK\r\n\r\n" + std::string(100'000, 'a');
  LoopbackServer server({.answer = answer});

  EXPECT_EQ(qv::sys::loopback_exchange(server.port(), request, kLimits), answer);
  ASSERT_TRUE(server.wait_for_requests(1, 2s));
  EXPECT_EQ(server.requests().at(0), request);
}

TEST(LoopbackExchange, ReportsWhereItFailed) {
  EXPECT_EQ(qv::sys::loopback_exchange(qv::test::unused_loopback_port(), "x", kLimits).error(),
            ExchangeFailure::Connect);

  // Bytes that arrived before the time-out do not save the exchange.
  LoopbackServer held({.answer = "HTTP/1.1 200 OK\r\n\r\n", .after_answer = AfterAnswer::HoldOpen});
  EXPECT_EQ(qv::sys::loopback_exchange(held.port(), "GET / HTTP/1.1\r\n\r\n", kLimits).error(),
            ExchangeFailure::Receive);
}

TEST(LoopbackExchange, ClosedWithoutAnswerGivesNoBytes) {
  LoopbackServer server({.answer = ""});
  EXPECT_EQ(qv::sys::loopback_exchange(server.port(), "GET / HTTP/1.1\r\n\r\n", kLimits), "");
}

}  // namespace
