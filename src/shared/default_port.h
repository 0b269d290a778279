#pragma once
// The runtime's loopback port when QUORVALE_CLIENT_BIND_PORT gives none: the
// port set-up records in ShellState, the runtime's "--bind-port" and the
// fallback address of a navigation all use it.
#include <cstdint>

namespace qv {

inline constexpr std::uint16_t kDefaultBindPort = 7778;

}  // namespace qv
