/*
 * Holds the runtime build's profile, in which each field may be absent. A parser turns text into a
 * profile or an error message, and a loader looks for the profile in a client root's usual places.
 */
#pragma once
// The runtime build's "build_profile.json".
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

struct RuntimeBuildProfile {
  std::optional<std::string> build_tag;
  std::optional<std::string> version_source;
  std::optional<std::string> git_version;
  std::optional<std::string> git_commit;
  std::optional<std::string> latest_commit_subject;
  std::optional<std::string> latest_commit_body;
  std::optional<std::string> version_description;
  std::optional<std::string> built_at;
  // Defaulted, so two profiles are equal when every field matches, counting absent as a value.
  bool operator==(const RuntimeBuildProfile&) const = default;
};

std::expected<RuntimeBuildProfile, std::string> parse_runtime_build_profile(std::string_view text);

// The first usable of: root/_internal/build_profile.json, root/build_profile.json,
// root/build_profile.json/build_profile.json. Never fails.
std::optional<RuntimeBuildProfile> load_build_profile(const std::filesystem::path& client_root);

}  // namespace qv
