#include "runtime/strict_json.h"

#include <nlohmann/json.hpp>

namespace qv {
namespace {

using Json = nlohmann::json;

// A run of characters that may belong to a number token.
bool is_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// The RFC 8259 number grammar, exactly: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool is_json_number(std::string_view run) {
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t start = i;
    while (i < run.size() && run[i] >= '0' && run[i] <= '9') ++i;
    return i - start;
  };
  if (i < run.size() && run[i] == '-') ++i;
  if (i < run.size() && run[i] == '0') {
    ++i;
  } else if (digits() == 0) {
    return false;
  }
  if (i < run.size() && run[i] == '.') {
    ++i;
    if (digits() == 0) return false;
  }
  if (i < run.size() && (run[i] == 'e' || run[i] == 'E')) {
    ++i;
    if (i < run.size() && (run[i] == '+' || run[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == run.size();
}

// The parser stops at a number beyond the range of a double ("number
// overflow") and cannot go on, although such a number is well-formed JSON.
// Each one, outside strings, is swapped for "0e0", which the collector
// classifies alike (Other): a skipped value stays skipped, and a field that
// must be a string or an unsigned integer still fails. Any other text,
// malformed runs included, is left exactly as it is for the parser to judge.
std::string tame_overflowing_numbers(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (in_string) {
      out.push_back(c);
      if (c == '\\' && i + 1 < text.size()) out.push_back(text[++i]);
      else if (c == '"') in_string = false;
      ++i;
      continue;
    }
    if (c == '"') {
      in_string = true;
      out.push_back(c);
      ++i;
      continue;
    }
    if (c != '-' && !(c >= '0' && c <= '9')) {
      out.push_back(c);
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && is_number_char(text[end])) ++end;
    const std::string_view run = text.substr(i, end - i);
    // A well-formed number that the parser refuses alone is one it cannot
    // represent.
    if (is_json_number(run) && !Json::accept(run)) {
      out += "0e0";
    } else {
      out += run;
    }
    i = end;
  }
  return out;
}

JsonMember member_of(JsonKind kind) {
  JsonMember member;
  member.kind = kind;
  return member;
}

// Collects the top level's members; everything deeper is only checked for
// well-formedness by the parser and reported as Other.
class TopLevelCollector final : public nlohmann::json_sax<Json> {
 public:
  StrictTopLevel result;
  bool top_level_seen = false;
  std::string error;

  bool null() override { return scalar(member_of(JsonKind::Null)); }
  bool boolean(bool) override { return scalar(member_of(JsonKind::Other)); }
  // The parser reports non-negative integers without fraction or exponent
  // here; negative ones arrive as number_integer and the rest (fractions,
  // exponents, integers too large for 64 bits) as number_float.
  bool number_unsigned(number_unsigned_t value) override {
    JsonMember member = member_of(JsonKind::Unsigned);
    member.unsigned_value = value;
    return scalar(std::move(member));
  }
  bool number_integer(number_integer_t) override { return scalar(member_of(JsonKind::Other)); }
  bool number_float(number_float_t, const string_t&) override { return scalar(member_of(JsonKind::Other)); }
  bool string(string_t& value) override {
    JsonMember member = member_of(JsonKind::String);
    member.text = std::move(value);
    return scalar(std::move(member));
  }
  bool binary(binary_t&) override { return scalar(member_of(JsonKind::Other)); }

  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& value) override {
    if (depth_ == 1) pending_key_ = std::move(value);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& failure) override {
    error = failure.what();
    return false;
  }

 private:
  bool scalar(JsonMember member) {
    if (depth_ == 0) {
      error = "the top-level value is neither an object nor an array";
      return false;
    }
    if (depth_ == 1) add(std::move(member));
    return true;
  }

  bool open(bool is_object) {
    if (depth_ == 0) {
      result.is_object = is_object;
      top_level_seen = true;
    } else if (depth_ == 1) {
      add(member_of(JsonKind::Other));
    }
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    return true;
  }

  void add(JsonMember member) {
    result.members.emplace_back(result.is_object ? std::move(pending_key_) : std::string(), std::move(member));
    pending_key_.clear();
  }

  int depth_ = 0;
  std::string pending_key_;
};

}  // namespace

std::expected<StrictTopLevel, std::string> parse_strict_top_level(std::string_view text) {
  // The parser would skip a byte-order mark; the files must not carry one.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected("the text begins with a byte-order mark");

  // The parser takes a NUL byte for the end of its input and would accept
  // whatever follows; strict JSON text can hold none (raw control characters
  // are not allowed even in strings).
  if (text.find('\0') != std::string_view::npos) return std::unexpected("the text holds a NUL byte");

  const std::string tamed = tame_overflowing_numbers(text);
  TopLevelCollector collector;
  // strict = true: after the value only JSON white space may follow.
  const bool parsed = Json::sax_parse(tamed.begin(), tamed.end(), &collector, Json::input_format_t::json, true, false);
  if (!parsed) return std::unexpected(collector.error.empty() ? std::string("malformed JSON") : collector.error);
  if (!collector.top_level_seen) return std::unexpected("the top-level value is neither an object nor an array");
  return std::move(collector.result);
}

}  // namespace qv
