/*
 * Checks an address before a page is loaded. The address is parsed with GLib's relaxed URI parser,
 * and a refusal comes back as a PageFailure: UnsupportedAddress when the address is not http or
 * https with a non-empty host, and RestrictedPort when its explicit port is in the sorted table.
 * address_port and refused_page_address each parse the text themselves and share no state.
 */
#include "framework/page_address.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <string>

#include "framework/gobject_ptr.h"

namespace qv::fw {
namespace {

// Relaxed: the engine takes addresses with spaces or non-ASCII text in their
// path or query, and so must this check.
GUriPtr parse(std::string_view uri) {
  // g_uri_parse needs a NUL-terminated string, which a string_view need not be, hence the copy.
  const std::string text(uri);
  return GUriPtr(
      g_uri_parse(text.c_str(), static_cast<GUriFlags>(G_URI_FLAGS_PARSE_RELAXED | G_URI_FLAGS_ENCODED), nullptr));
}

std::optional<std::uint16_t> port_of(GUri* uri) {
  const gint port = g_uri_get_port(uri);
  if (port < 0 || port > 0xFFFF) return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

bool is_web_scheme(GUri* uri) {
  const char* scheme = g_uri_get_scheme(uri);
  return g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0;
}

// Sorted, for the binary search.
// clang-format off
constexpr std::array<std::uint16_t, 82> kRestrictedPorts = {
    1, 7, 9, 11, 13, 15, 17, 19, 20, 21, 22, 23, 25, 37, 42, 43,
    53, 69, 77, 79, 87, 95, 101, 102, 103, 104, 109, 110, 111, 113, 115, 117,
    119, 123, 135, 137, 139, 143, 161, 179, 389, 427, 465, 512, 513, 514, 515, 526,
    530, 531, 532, 540, 548, 554, 556, 563, 587, 601, 636, 989, 990, 993, 995, 1719,
    1720, 1723, 2049, 3659, 4045, 4190, 5060, 5061, 6000, 6566, 6665, 6666, 6667, 6668, 6669, 6679,
    6697, 10080,
};
// clang-format on
static_assert(std::ranges::is_sorted(kRestrictedPorts));

}  // namespace

std::optional<std::uint16_t> address_port(std::string_view uri) {
  const GUriPtr parsed = parse(uri);
  if (!parsed) return std::nullopt;
  return port_of(parsed.get());
}

bool is_restricted_port(std::uint16_t port) { return std::ranges::binary_search(kRestrictedPorts, port); }

std::optional<PageFailure> refused_page_address(std::string_view uri) {
  const GUriPtr parsed = parse(uri);
  if (!parsed || !is_web_scheme(parsed.get()) || g_uri_get_host(parsed.get()) == nullptr ||
      *g_uri_get_host(parsed.get()) == '\0') {
    return PageFailure{.kind = PageFailureKind::UnsupportedAddress,
                       .uri = std::string(uri),
                       .port = std::nullopt,
                       .message = "not an http or https address"};
  }
  const std::optional<std::uint16_t> port = port_of(parsed.get());
  if (port && is_restricted_port(*port)) {
    return PageFailure{.kind = PageFailureKind::RestrictedPort,
                       .uri = std::string(uri),
                       .port = port,
                       .message = "the engine does not connect to port " + std::to_string(*port)};
  }
  // Also reached when no port is given.
  return std::nullopt;
}

}  // namespace qv::fw
