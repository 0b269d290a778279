#pragma once
// One request/response exchange over a fresh TCP connection to 127.0.0.1,
// bounded as a whole.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace qv::sys {

enum class ExchangeFailure { Connect, Send, Receive };

// The three limits add up to the one deadline of the exchange, taken when it
// starts; the connect must also succeed within its own limit. A peer that
// trickles or streams cannot stretch the exchange past the deadline.
struct ExchangeLimits {
  std::chrono::milliseconds connect_timeout;
  std::chrono::milliseconds receive_timeout;
  std::chrono::milliseconds send_timeout;
};

// Connects within the connect limit, sends the whole request (EINTR retried,
// partial sends continued, a send of zero bytes fails), then reads until
// `answer_prefix` bytes are in hand or the peer closes. Once the prefix is in
// hand the rest of the answer is read and dropped until the peer closes (or
// the deadline passes): closing with bytes unread would reset the connection
// under a peer still writing, or acting once its answer is out. Returns the
// bytes in hand (at most `answer_prefix`; fewer when the peer closed first).
// Fails with Connect, Send, or Receive (a receive error, or the deadline
// passing before the prefix is in hand and the peer has not closed).
std::expected<std::string, ExchangeFailure> loopback_exchange(std::uint16_t port, std::string_view request,
                                                              const ExchangeLimits& limits,
                                                              std::size_t answer_prefix);

}  // namespace qv::sys
