#pragma once
// The runtime's HTTP answers are judged by the first 12 bytes of their status
// line, "HTTP/1.1 200" and the like; the rest of the answer is never judged.
#include <cstddef>

namespace qv {

inline constexpr std::size_t kStatusLinePrefix = 12;

}  // namespace qv
