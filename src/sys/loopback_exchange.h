#pragma once
// One request/response exchange over a fresh TCP connection to 127.0.0.1,
// bounded per call and as a whole.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace qv::sys {

enum class ExchangeFailure { Connect, Send, Receive };

// The connect must succeed within its limit; each wait for room to send, or
// for the peer's next bytes, is bounded by the send or receive limit. The
// three limits also add up to the one deadline of the exchange, taken when it
// starts, so that a peer that trickles or streams cannot stretch it further.
struct ExchangeLimits {
  std::chrono::milliseconds connect_timeout;
  std::chrono::milliseconds receive_timeout;
  std::chrono::milliseconds send_timeout;
};

// Connects, sends the whole request (EINTR retried, partial sends continued,
// a send of zero bytes fails), then reads everything the peer sends until it
// closes the connection. Only an answer read to its end of stream counts:
// success gives its first `answer_prefix` bytes (fewer when it is shorter),
// and the rest is read and dropped.
// Fails with Connect, Send, or Receive: a receive error (a reset included),
// or the peer staying silent for the receive limit, or the deadline passing,
// before it closed the connection, even when a whole answer had arrived.
std::expected<std::string, ExchangeFailure> loopback_exchange(std::uint16_t port, std::string_view request,
                                                              const ExchangeLimits& limits,
                                                              std::size_t answer_prefix);

}  // namespace qv::sys
