#include "runtime/status_probe.h"

#include <chrono>

#include "runtime/runtime_urls.h"
#include "runtime/status_line.h"
#include "sys/loopback_exchange.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// Per call, and together one deadline of 1.65 s for the whole probe.
constexpr sys::ExchangeLimits kProbeLimits{
    .connect_timeout = 250ms,
    .receive_timeout = 700ms,
    .send_timeout = 700ms,
};

}  // namespace

std::optional<std::string> runtime_url_if_status_ok(std::uint16_t port) {
  if (port == 0) return std::nullopt;

  const std::string request = "GET /status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nConnection: close\r\n\r\n";
  // The verdict reads the status line's first 12 bytes of an answer read to
  // its end: a runtime that answers and holds the connection is not ready,
  // and one still writing its answer is not reset.
  const auto answer = sys::loopback_exchange(port, request, kProbeLimits, kStatusLinePrefix);
  if (!answer || (*answer != "HTTP/1.1 200" && *answer != "HTTP/1.0 200")) return std::nullopt;
  return default_runtime_url(port);
}

}  // namespace qv
