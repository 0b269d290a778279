#pragma once
// Changes to the process environment that last for one scope. Code that takes
// a sys::Environment is tested with a sys::MapEnvironment instead; this is for
// code that reads the real environment (the per-user folders, the log
// writer's build variables, child processes that inherit it).
#include <stdlib.h>

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv::test {

class ScopedEnv {
 public:
  // A name with the value to set, or nullopt to unset it.
  using Value = std::pair<std::string, std::optional<std::string>>;
  using Values = std::vector<Value>;

  ScopedEnv() = default;
  ScopedEnv(std::initializer_list<Value> values) {
    for (const auto& [name, value] : values) set(name, value);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  // Puts back every variable touched, as it was before its first change.
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) apply(name, value);
  }

  void set(const std::string& name, const std::optional<std::string>& value) {
    if (!saved_.contains(name)) {
      const char* old = ::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    apply(name, value);
  }
  void unset(const std::string& name) { set(name, std::nullopt); }
  void set(const Values& values) {
    for (const auto& [name, value] : values) set(name, value);
  }

 private:
  static void apply(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace qv::test
