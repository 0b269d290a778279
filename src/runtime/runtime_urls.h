#pragma once
// Addresses of the runtime's web interface.
#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

// The host-kind word agreed with the client runtime.
inline constexpr std::string_view kHostKindWord = "shell";

// "http://127.0.0.1:PORT/?desktop_shell_host=shell"
std::string default_runtime_url(std::uint16_t port);
std::string normalize_local_url(std::string_view url, std::uint16_t port);
std::string add_shell_host_query(std::string_view url);

}  // namespace qv
