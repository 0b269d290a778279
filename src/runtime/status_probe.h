#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace qv {

// "GET /status" to 127.0.0.1:port; the default runtime URL when the answer
// begins "HTTP/1.1 200" or "HTTP/1.0 200" and the runtime then closes the
// connection, none otherwise: port 0, no connection within 250 ms, a failed
// send, a receive error, an answer that closes before 12 bytes, or a runtime
// that has not closed the connection when it has been silent for 700 ms or
// when 1.65 s have passed since the start, whatever it had answered by then.
// Blocks for at most those 1.65 s.
std::optional<std::string> runtime_url_if_status_ok(std::uint16_t port);

}  // namespace qv
