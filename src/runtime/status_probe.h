#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace qv {

// "GET /status" to 127.0.0.1:port; the default runtime URL when the answer
// begins "HTTP/1.1 200" or "HTTP/1.0 200", none otherwise (port 0, no
// connection, a failed send, a receive error, an answer that closes before 12
// bytes, or 1.65 s passing before they are in). Blocks for at most that long;
// the connection closes as soon as the 12 bytes are in.
std::optional<std::string> runtime_url_if_status_ok(std::uint16_t port);

}  // namespace qv
