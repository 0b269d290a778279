#pragma once
// Strict reading of the small JSON files the runtime writes (ready file,
// build profile): one RFC 8259 value, no byte-order mark, nothing but JSON
// white space after it, and a top level that is an object or an array.
// Nested values are checked for well-formedness and then only classified.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv {

enum class JsonKind { Null, String, Unsigned, Other };

struct JsonMember {
  JsonKind kind = JsonKind::Null;
  std::string text;            // String: the decoded text
  std::uint64_t unsigned_value = 0;  // Unsigned: a non-negative integer without fraction or exponent
};

struct StrictTopLevel {
  bool is_object = false;
  // Objects: every member in document order, duplicates kept. Arrays: the
  // elements with empty keys.
  std::vector<std::pair<std::string, JsonMember>> members;
};

std::expected<StrictTopLevel, std::string> parse_strict_top_level(std::string_view text);

}  // namespace qv
