/*
 * Parses and prints semantic versions. parse splits off the build metadata after the first '+',
 * then the pre-release after the first '-' of what remains, and checks both with
 * check_identifiers. It then reads the three dot-separated core numbers with parse_number. text
 * joins the fields back.
 */
#include "framework/semver.h"

#include <charconv>
#include <vector>

namespace qv::fw {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}
bool all_digits(std::string_view text) {
  for (char c : text)
    if (!is_digit(c)) return false;
  return true;
}

// A numeric identifier: digits only, no leading zero unless it is "0".
std::expected<std::uint64_t, std::string> parse_number(std::string_view text, const char* what) {
  // Digits are checked before from_chars, which would otherwise read a prefix, such as the 1 of
  // "1a", and stop there.
  if (text.empty() || !all_digits(text)) return std::unexpected(std::string("invalid ") + what + " version number");
  if (text.size() > 1 && text[0] == '0')
    return std::unexpected(std::string("leading zero in the ") + what + " version number");
  std::uint64_t value = 0;
  // With only digits left, from_chars fails only on overflow: "18446744073709551616", one past the
  // largest uint64, gives result_out_of_range.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size())
    return std::unexpected(std::string("the ") + what + " version number is too large");
  return value;
}

// Dot-separated, non-empty identifiers of [0-9A-Za-z-]; in a pre-release a
// purely numeric identifier must not have a leading zero.
std::expected<void, std::string> check_identifiers(std::string_view text, bool numeric_rule, const char* what) {
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    // For "rc.1" the first pass takes "rc" (dot at 2) and the next starts at 3 and takes "1" with
    // no dot left, so the loop returns. "rc..1", a trailing dot or empty text yields an empty part
    // and fails.
    std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) return std::unexpected(std::string("empty identifier in the ") + what);
    for (char c : part)
      if (!is_identifier_char(c)) return std::unexpected(std::string("invalid character in the ") + what);
    // Only the pre-release sets numeric_rule: "alpha.01" fails there, while "01a" passes, and so
    // does "001" in build metadata.
    if (numeric_rule && part.size() > 1 && part[0] == '0' && all_digits(part))
      return std::unexpected(std::string("leading zero in a numeric identifier of the ") + what);
    if (dot == std::string_view::npos) return {};
    start = dot + 1;
  }
}

}  // namespace

std::expected<SemVer, std::string> SemVer::parse(std::string_view text) {
  SemVer version;
  std::string_view core = text;
  // '+' is split off first so that a '-' inside the build metadata, as in "1.0.0+a-b", is not
  // taken for a pre-release.
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    std::string_view build = core.substr(plus + 1);
    if (auto ok = check_identifiers(build, false, "build metadata"); !ok) return std::unexpected(ok.error());
    version.build = build;
    core = core.substr(0, plus);
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    std::string_view pre = core.substr(dash + 1);
    if (auto ok = check_identifiers(pre, true, "pre-release"); !ok) return std::unexpected(ok.error());
    version.pre_release = pre;
    core = core.substr(0, dash);
  }
  std::string_view parts[3];
  for (int i = 0; i < 3; ++i) {
    std::size_t dot = core.find('.');
    if (i < 2 && dot == std::string_view::npos) return std::unexpected("expected major.minor.patch");
    if (i == 2 && dot != std::string_view::npos) return std::unexpected("expected major.minor.patch");
    parts[i] = core.substr(0, dot);
    core = dot == std::string_view::npos ? std::string_view() : core.substr(dot + 1);
  }
  auto major = parse_number(parts[0], "major");
  if (!major) return std::unexpected(major.error());
  auto minor = parse_number(parts[1], "minor");
  if (!minor) return std::unexpected(minor.error());
  auto patch = parse_number(parts[2], "patch");
  if (!patch) return std::unexpected(patch.error());
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

std::string SemVer::text() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre_release.empty()) out += "-" + pre_release;
  if (!build.empty()) out += "+" + build;
  return out;
}

}  // namespace qv::fw
