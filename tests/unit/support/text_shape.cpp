/*
 * Walks text and shape together in a single pass with no backtracking, collecting the digit run
 * each {n} takes.
 */
#include "support/text_shape.h"

namespace qv::test {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<std::vector<std::string>> match_shape(std::string_view text, std::string_view shape) {
  std::vector<std::string> runs;
  std::size_t at = 0;
  while (!shape.empty()) {
    if (shape.starts_with("{d}")) {
      if (at >= text.size() || !is_digit(text[at])) return std::nullopt;
      ++at;
      shape.remove_prefix(3);
    } else if (shape.starts_with("{n}")) {
      const std::size_t start = at;
      while (at < text.size() && is_digit(text[at])) ++at;
      // {n} takes every digit it can, so the shape "{n}5" never matches "125".
      if (at == start) return std::nullopt;
      runs.emplace_back(text.substr(start, at - start));
      shape.remove_prefix(3);
    } else {
      if (at >= text.size() || text[at] != shape.front()) return std::nullopt;
      ++at;
      shape.remove_prefix(1);
    }
  }
  // Leftover text fails the match: "12a" does not have the shape "{n}".
  if (at != text.size()) return std::nullopt;
  return runs;
}

}  // namespace qv::test
