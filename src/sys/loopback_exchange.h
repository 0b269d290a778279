#pragma once
// One request/response exchange over a fresh TCP connection to 127.0.0.1.
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace qv::sys {

enum class ExchangeFailure { Connect, Send, Receive };

struct ExchangeLimits {
  std::chrono::milliseconds connect_timeout;
  std::chrono::milliseconds receive_timeout;  // per receive call
  std::chrono::milliseconds send_timeout;     // per send call
};

// Connects within the connect time-out, sets the receive then send time-outs
// (failures to set them are ignored), sends the whole request (EINTR retried,
// partial sends continued, a send of zero bytes fails), then reads until the
// peer closes. Any receive failure, a time-out included, fails the exchange
// even when bytes had arrived. Returns every byte received.
std::expected<std::string, ExchangeFailure> loopback_exchange(std::uint16_t port,
                                                              std::string_view request,
                                                              const ExchangeLimits& limits);

}  // namespace qv::sys
