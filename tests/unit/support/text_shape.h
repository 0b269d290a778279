#pragma once
// Checks that a text has a shape such as "thread-ThreadId({n})": in a shape,
// "{d}" stands for one decimal digit and "{n}" for a run of one or more
// (taken whole), and every other character for itself. Cheaper to build than
// a regular expression, and all the tests need.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::test {

// The digit runs that the shape's "{n}" matched, in order; none when the text
// does not have the shape.
std::optional<std::vector<std::string>> match_shape(std::string_view text, std::string_view shape);

inline bool has_shape(std::string_view text, std::string_view shape) { return match_shape(text, shape).has_value(); }

}  // namespace qv::test
