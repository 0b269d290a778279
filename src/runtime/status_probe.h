#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace qv {

// "GET /status" to 127.0.0.1:port; the default runtime URL when the answer
// begins "HTTP/1.1 200" or "HTTP/1.0 200", none otherwise (port 0, no
// connection, a failed send, a receive error, an answer that closes before 12
// bytes, or 1.65 s passing before they are in). Blocks for at most that long:
// after the 12 bytes the rest of the answer is read and dropped until the
// runtime closes the connection or those 1.65 s have passed.
std::optional<std::string> runtime_url_if_status_ok(std::uint16_t port);

}  // namespace qv
