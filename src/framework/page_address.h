#pragma once
// The addresses a window's web engine will not show as a page. It refuses
// them without a word when a page script asks for them (no load starts and
// nothing fails), so the application checks before it sends a window there.
#include <cstdint>
#include <optional>
#include <string_view>

#include "framework/events.h"

namespace qv::fw {

// The explicit port of an absolute address ("http://h:6000/" gives 6000), or
// nullopt when it names none or is no absolute address.
std::optional<std::uint16_t> address_port(std::string_view uri);

// Whether the engine refuses every page on this port, whatever the host (the
// ports that the Fetch standard blocks, which the engine follows).
bool is_restricted_port(std::uint16_t port);

// Why a window would show no page for `uri`: UnsupportedAddress unless it is
// an absolute http or https address, else RestrictedPort when its port is one
// of the above; nullopt when the engine loads it.
std::optional<PageFailure> refused_page_address(std::string_view uri);

}  // namespace qv::fw
