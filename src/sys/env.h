#pragma once
// Environment access with the shell's one rule: a variable that is set but is
// not valid UTF-8 counts as unset.
#include <optional>
#include <string>

namespace qv::sys {

// The variable's value, or nullopt when it is unset or not valid UTF-8.
std::optional<std::string> read_env(const char* name);

}  // namespace qv::sys
