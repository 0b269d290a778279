#pragma once
// Environment access with the shell's one rule: a variable that is set but is
// not valid UTF-8 counts as unset. The readers take an Environment, so code
// under test can be handed a map instead of the process environment.
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qv::sys {

// A source of environment variables.
class Environment {
 public:
  virtual ~Environment() = default;
  // The variable's bytes exactly as set, or nullopt when it is unset.
  virtual std::optional<std::string> raw(std::string_view name) const = 0;
};

// The process environment (getenv). Lives for the whole process.
const Environment& process_environment();

// A fixed set of variables; everything else is unset.
class MapEnvironment final : public Environment {
 public:
  MapEnvironment() = default;
  MapEnvironment(std::initializer_list<std::pair<const std::string, std::string>> values) : values_(values) {}

  void set(std::string name, std::string value) { values_.insert_or_assign(std::move(name), std::move(value)); }
  std::optional<std::string> raw(std::string_view name) const override;

 private:
  std::map<std::string, std::string, std::less<>> values_;
};

// The variable's value, or nullopt when it is unset or not valid UTF-8.
std::optional<std::string> read_env(const Environment& env, std::string_view name);
std::optional<std::string> read_env(const char* name);  // the process environment

// True when the variable's value, trimmed of Unicode white space and with
// ASCII letters lower-cased, is "1", "on", "yes" or "true"; unset and
// non-UTF-8 values are false.
bool env_flag_enabled(const Environment& env, std::string_view name);
bool env_flag_enabled(const char* name);  // the process environment

}  // namespace qv::sys
