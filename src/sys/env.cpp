#include "sys/env.h"

#include <cstdlib>

#include "sys/text.h"

namespace qv::sys {

std::optional<std::string> read_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  // A value that is not Unicode text cannot be handed on as text, so the
  // variable counts as unset.
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

}  // namespace qv::sys
