// The log record and its text: timestamp, key-ordered JSON, string escapes.
#include <unistd.h>

#include <cstdio>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>

#include "shared/log_writer.h"
#include "sys/env.h"
#include "sys/text.h"
#include "sys/thread_name.h"

namespace qv {
namespace {

// nlohmann::json keeps objects in std::map<std::string, …>, whose ordering
// compares bytes: exactly the record's ascending key order.
using Json = nlohmann::json;

constexpr std::string_view kModule = "QV.DesktopShell";

// The variable's trimmed value, when it is set, valid UTF-8 and not blank.
std::optional<std::string> env_value(const char* name) {
  const auto raw = sys::read_env(name);
  if (!raw) return std::nullopt;
  const std::string_view trimmed = sys::trim_white_space(*raw);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string forward_slashes(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

// Compact form; strict UTF-8 handling makes invalid text a failure rather
// than a silently altered record.
std::optional<std::string> compact(const Json& value) {
  try {
    return value.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

// An object's members, each key with its value's JSON text. std::map orders
// keys by their bytes, the record's order. The record is built as text, not
// as a JSON value: destroying a JSON object allocates, so an allocation
// failure while building one would end in std::terminate.
using Members = std::map<std::string, std::string, std::less<>>;

// The compact JSON text of the object; nullopt when a key is not valid UTF-8.
std::optional<std::string> object_text(const Members& members) {
  std::string text = "{";
  for (const auto& [key, value] : members) {
    const auto key_text = json_string_literal(key);
    if (!key_text) return std::nullopt;
    if (text.size() > 1) text += ',';
    text += *key_text;
    text += ':';
    text += value;
  }
  text += '}';
  return text;
}

// False when the value is not valid UTF-8.
bool put_string(Members& members, std::string_view key, std::string_view value) {
  auto literal = json_string_literal(value);
  if (!literal) return false;
  members.insert_or_assign(std::string(key), std::move(*literal));
  return true;
}

}  // namespace

std::string format_log_timestamp(const sys::WallClockReading& clock) {
  constexpr std::uint64_t kMaxSeconds = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  const std::int64_t seconds =
      clock.before_epoch ? 0 : static_cast<std::int64_t>(std::min(clock.seconds, kMaxSeconds));
  const std::int64_t nanoseconds = clock.before_epoch ? 0 : clock.nanoseconds;

  // Days to civil date in the proleptic Gregorian calendar, by 400-year eras.
  const std::int64_t days = seconds / 86400;
  const std::int64_t secs = seconds % 86400;
  const std::int64_t z = days + 719468;
  const std::int64_t era = z / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + 400 * era + (month <= 2 ? 1 : 0);

  const std::int64_t hour = secs / 3600;
  const std::int64_t minute = (secs % 3600) / 60;
  const std::int64_t second = secs % 60;
  const std::int64_t milliseconds = nanoseconds / 1'000'000;

  char text[96];  // room for the widest year of a 64-bit clock
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lld+00:00",
                static_cast<long long>(year), static_cast<long long>(month), static_cast<long long>(day),
                static_cast<long long>(hour), static_cast<long long>(minute), static_cast<long long>(second),
                static_cast<long long>(milliseconds));
  return text;
}

std::optional<std::string> json_string_literal(std::string_view text) { return compact(Json(std::string(text))); }

std::optional<std::string> format_log_record(const sys::WallClockReading& clock, LogLevel level,
                                             std::string_view pathname, std::uint32_t lineno,
                                             std::string_view message, std::string_view event,
                                             const LogFields& fields) {
  Members record;
  bool ok = put_string(record, "ts", format_log_timestamp(clock)) &&
            put_string(record, "level", log_level_text(level)) && put_string(record, "module", kModule) &&
            put_string(record, "msg", message) && put_string(record, "thread_name", sys::current_thread_name()) &&
            put_string(record, "pathname", forward_slashes(pathname));
  record.insert_or_assign("process_id", std::to_string(static_cast<std::uint32_t>(::getpid())));
  record.insert_or_assign("lineno", std::to_string(lineno));
  // Read on every call: the environment may change between records.
  if (auto value = env_value("QV_BUILD_TAG")) ok = ok && put_string(record, "build_tag", *value);
  if (auto value = env_value("QV_GIT_VERSION")) ok = ok && put_string(record, "git_version", *value);
  if (auto value = env_value("QV_GIT_COMMIT")) ok = ok && put_string(record, "git_commit", *value);
  if (auto value = env_value("QV_VERSION_SOURCE")) ok = ok && put_string(record, "version_source", *value);

  Members extra;
  ok = ok && put_string(extra, "event", event);
  for (const auto& [key, value] : fields) {
    if (sys::is_blank(value)) continue;
    ok = ok && put_string(extra, key, value);  // a repeated key (even "event") takes the later value
  }
  if (!ok) return std::nullopt;
  auto extra_text = object_text(extra);
  if (!extra_text) return std::nullopt;
  record.insert_or_assign("extra", std::move(*extra_text));
  return object_text(record);
}

}  // namespace qv
