/*
 * Reads environment variables from an Environment, either the process's own through getenv or a
 * fixed map, so that read_env and env_flag_enabled treat both sources alike.
 */
#include "sys/env.h"

#include <cstdlib>

#include "sys/text.h"

namespace qv::sys {
namespace {

class ProcessEnvironment final : public Environment {
 public:
  std::optional<std::string> raw(std::string_view name) const override {
    // getenv needs a NUL-terminated name, so the view is copied into a string first.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  }
};

}  // namespace

const Environment& process_environment() {
  static const ProcessEnvironment environment;
  return environment;
}

std::optional<std::string> MapEnvironment::raw(std::string_view name) const {
  // The std::less<> comparator lets find take the string_view without building a std::string.
  const auto found = values_.find(name);
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> read_env(const Environment& env, std::string_view name) {
  std::optional<std::string> value = env.raw(name);
  // A value that is not Unicode text cannot be handed on as text, so the
  // variable counts as unset.
  if (!value || !is_valid_utf8(*value)) return std::nullopt;
  return value;
}

std::optional<std::string> read_env(const char* name) { return read_env(process_environment(), name); }

bool env_flag_enabled(const Environment& env, std::string_view name) {
  const std::optional<std::string> value = read_env(env, name);
  if (!value) return false;
  // Example: "  Yes\n" trims to "Yes" and lowers to "yes", so it is enabled; "2" or "enable" are
  // not.
  const std::string word = ascii_lower(trim_white_space(*value));
  return word == "1" || word == "on" || word == "yes" || word == "true";
}

bool env_flag_enabled(const char* name) { return env_flag_enabled(process_environment(), name); }

}  // namespace qv::sys
