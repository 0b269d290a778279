/*
 * Parses the ready file the runtime writes into a ReadyPayload. The file is either an object with
 * status, web_url and pid, or a three-element array in that order. parse_ready_payload reports why
 * text is rejected, while read_ready_file turns every failure (unreadable file, invalid UTF-8, bad
 * payload) into none.
 */
#include "runtime/ready_file.h"

#include <limits>

#include "runtime/strict_json.h"
#include "sys/files.h"
#include "sys/text.h"

namespace qv {
namespace {

// A JSON null leaves the field absent and is accepted; any kind other than a string rejects the
// whole payload.
bool assign_text(std::optional<std::string>& field, JsonMember& value) {
  if (value.kind == JsonKind::Null) return true;
  if (value.kind != JsonKind::String) return false;
  field = std::move(value.text);
  return true;
}

// Only an unsigned value up to 4294967295 fits: 4294967296 is rejected rather than truncated.
bool assign_pid(std::optional<std::uint32_t>& field, const JsonMember& value) {
  if (value.kind == JsonKind::Null) return true;
  if (value.kind != JsonKind::Unsigned || value.unsigned_value > std::numeric_limits<std::uint32_t>::max())
    return false;
  field = static_cast<std::uint32_t>(value.unsigned_value);
  return true;
}

}  // namespace

std::expected<ReadyPayload, std::string> parse_ready_payload(std::string_view text) {
  auto top = parse_strict_top_level(text);
  if (!top) return std::unexpected(std::move(top.error()));

  ReadyPayload payload;
  auto& members = top->members;
  if (!top->is_object) {
    // Positions carry the meaning here, so a missing or extra element cannot be ignored.
    if (members.size() != 3) return std::unexpected("the array form needs exactly three elements");
    if (!assign_text(payload.status, members[0].second)) return std::unexpected("bad `status`");
    if (!assign_text(payload.web_url, members[1].second)) return std::unexpected("bad `web_url`");
    if (!assign_pid(payload.pid, members[2].second)) return std::unexpected("bad `pid`");
    return payload;
  }

  bool seen_status = false, seen_web_url = false, seen_pid = false;
  for (auto& [key, value] : members) {
    bool* seen = nullptr;
    bool ok = true;
    if (key == "status") {
      seen = &seen_status;
      ok = assign_text(payload.status, value);
    } else if (key == "web_url") {
      seen = &seen_web_url;
      ok = assign_text(payload.web_url, value);
    } else if (key == "pid") {
      seen = &seen_pid;
      ok = assign_pid(payload.pid, value);
    } else {
      // Unknown keys are skipped without looking at their values.
      continue;
    }
    // A second occurrence is an error even when both values are valid.
    if (*seen) return std::unexpected("duplicate field `" + key + "`");
    *seen = true;
    if (!ok) return std::unexpected("bad `" + key + "`");
  }
  return payload;
}

std::optional<ReadyPayload> read_ready_file(const std::filesystem::path& path) {
  const auto text = sys::read_small_file(path);
  if (!text || !sys::is_valid_utf8(*text)) return std::nullopt;
  auto payload = parse_ready_payload(*text);
  if (!payload) return std::nullopt;
  return std::move(*payload);
}

}  // namespace qv
