#include "runtime/status_probe.h"

#include <chrono>

#include "runtime/runtime_urls.h"
#include "runtime/status_line.h"
#include "sys/loopback_exchange.h"

namespace qv {

std::optional<std::string> runtime_url_if_status_ok(std::uint16_t port) {
  using std::chrono::milliseconds;
  if (port == 0) return std::nullopt;

  const std::string request = "GET /status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nConnection: close\r\n\r\n";
  // The verdict reads the status line's first 12 bytes; the exchange ends
  // once they are in, or 1.65 s after it began.
  const auto answer = sys::loopback_exchange(
      port, request,
      {.connect_timeout = milliseconds(250), .receive_timeout = milliseconds(700), .send_timeout = milliseconds(700)},
      kStatusLinePrefix);
  if (!answer || (*answer != "HTTP/1.1 200" && *answer != "HTTP/1.0 200")) return std::nullopt;
  return default_runtime_url(port);
}

}  // namespace qv
