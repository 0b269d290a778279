#include "runtime/status_probe.h"

#include <chrono>
#include <string_view>

#include "runtime/runtime_urls.h"
#include "sys/loopback_exchange.h"

namespace qv {

std::optional<std::string> probe_runtime_status(std::uint16_t port) {
  using std::chrono::milliseconds;
  if (port == 0) return std::nullopt;

  const std::string request = "GET /status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nConnection: close\r\n\r\n";
  const auto answer = sys::loopback_exchange(
      port, request,
      {.connect_timeout = milliseconds(250), .receive_timeout = milliseconds(700), .send_timeout = milliseconds(700)});
  if (!answer || answer->size() < 12) return std::nullopt;

  const std::string_view status_line = std::string_view(*answer).substr(0, 12);
  if (status_line != "HTTP/1.1 200" && status_line != "HTTP/1.0 200") return std::nullopt;
  return default_runtime_url(port);
}

}  // namespace qv
