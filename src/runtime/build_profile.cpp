/*
 * Reads the runtime's build profile into a RuntimeBuildProfile, from either a JSON object or an
 * eight-element array whose values are strings or null. kFields pairs each JSON name with a member
 * pointer, so object keys are matched by name and array elements by position, both through the
 * same assign step. load_build_profile tries three fixed places under the client root in order and
 * returns the first profile that reads, is valid UTF-8 and parses.
 */
#include "runtime/build_profile.h"

#include <array>

#include "runtime/strict_json.h"
#include "sys/files.h"
#include "sys/text.h"

namespace qv {
namespace {

using Field = std::optional<std::string> RuntimeBuildProfile::*;

struct NamedField {
  std::string_view name;
  Field field;
};

// Declaration order; also the element order of the array form.
constexpr std::array<NamedField, 8> kFields{{
    {"build_tag", &RuntimeBuildProfile::build_tag},
    {"version_source", &RuntimeBuildProfile::version_source},
    {"git_version", &RuntimeBuildProfile::git_version},
    {"git_commit", &RuntimeBuildProfile::git_commit},
    {"latest_commit_subject", &RuntimeBuildProfile::latest_commit_subject},
    {"latest_commit_body", &RuntimeBuildProfile::latest_commit_body},
    {"version_description", &RuntimeBuildProfile::version_description},
    {"built_at", &RuntimeBuildProfile::built_at},
}};

// A string sets the field, null leaves it absent, anything else fails.
bool assign(RuntimeBuildProfile& profile, Field field, JsonMember& value) {
  switch (value.kind) {
    case JsonKind::Null:
      return true;
    case JsonKind::String:
      profile.*field = std::move(value.text);
      return true;
    default:
      return false;
  }
}

}  // namespace

std::expected<RuntimeBuildProfile, std::string> parse_runtime_build_profile(std::string_view text) {
  auto top = parse_strict_top_level(text);
  if (!top) return std::unexpected(std::move(top.error()));

  RuntimeBuildProfile profile;
  // Anything that is not an object is taken as the array form, where element i fills kFields[i].
  // For example, ["t1", null, ...] sets build_tag to "t1" and leaves version_source absent.
  if (!top->is_object) {
    if (top->members.size() != kFields.size())
      return std::unexpected("the array form needs exactly eight elements");
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      if (!assign(profile, kFields[i].field, top->members[i].second))
        return std::unexpected("element " + std::to_string(i) + " is neither a string nor null");
    }
    return profile;
  }

  std::array<bool, kFields.size()> seen{};
  // Keys not found in kFields are ignored without an error. A known key seen twice fails, even
  // when both values are null, because seen is set before assign runs.
  for (auto& [key, value] : top->members) {
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      if (key != kFields[i].name) continue;
      if (seen[i]) return std::unexpected("duplicate field `" + key + "`");
      seen[i] = true;
      if (!assign(profile, kFields[i].field, value))
        return std::unexpected("field `" + key + "` is neither a string nor null");
      break;
    }
  }
  return profile;
}

std::optional<RuntimeBuildProfile> load_build_profile(const std::filesystem::path& client_root) {
  const std::array<std::filesystem::path, 3> candidates{
      client_root / "_internal" / "build_profile.json",
      client_root / "build_profile.json",
      client_root / "build_profile.json" / "build_profile.json",
  };
  // A candidate that is missing, unreadable, not valid UTF-8 or fails to parse is passed over for
  // the next one, so nullopt is returned only when all three are passed over.
  for (const auto& candidate : candidates) {
    if (!sys::entry_exists(candidate)) continue;
    const auto text = sys::read_small_file(candidate);
    if (!text || !sys::is_valid_utf8(*text)) continue;
    if (auto profile = parse_runtime_build_profile(*text)) return std::move(*profile);
  }
  return std::nullopt;
}

}  // namespace qv
