#include "runtime/runtime_urls.h"

#include <array>
#include <utility>

#include "sys/text.h"

namespace qv {
namespace {

// Loopback host forms the runtime may report, each only when directly after
// "://" and directly before ":" or "/"; applied in this order.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kLoopbackRewrites{{
    {"://localhost:", "://127.0.0.1:"},
    {"://localhost/", "://127.0.0.1/"},
    {"://0.0.0.0:", "://127.0.0.1:"},
    {"://0.0.0.0/", "://127.0.0.1/"},
    {"://[::1]:", "://127.0.0.1:"},
    {"://[::1]/", "://127.0.0.1/"},
}};

// Every non-overlapping occurrence, scanning from the left.
std::string replace_all(std::string_view text, std::string_view pattern, std::string_view replacement) {
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  // The search resumes past each match, so inserted replacement text is never scanned again.
  for (std::size_t at; (at = text.find(pattern, from)) != std::string_view::npos; from = at + pattern.size()) {
    out.append(text.substr(from, at - from));
    out.append(replacement);
  }
  out.append(text.substr(from));
  return out;
}

}  // namespace

std::string default_runtime_url(std::uint16_t port) {
  return "http://127.0.0.1:" + std::to_string(port) + "/?desktop_shell_host=" + std::string(kHostKindWord);
}

std::string normalize_local_url(std::string_view url, std::uint16_t port) {
  const std::string_view trimmed = sys::trim_white_space(url);
  // Blank input is the only case where the port is used.
  if (trimmed.empty()) return default_runtime_url(port);
  std::string rewritten(trimmed);
  for (const auto& [pattern, replacement] : kLoopbackRewrites) rewritten = replace_all(rewritten, pattern, replacement);
  return add_shell_host_query(rewritten);
}

std::string add_shell_host_query(std::string_view url) {
  std::string out(url);
  // A match anywhere in the URL, even inside another parameter, leaves it unchanged.
  if (url.find("desktop_shell_host=") != std::string_view::npos) return out;
  out += url.find('?') != std::string_view::npos ? "&desktop_shell_host=" : "?desktop_shell_host=";
  out += kHostKindWord;
  return out;
}

}  // namespace qv
