/*
 * Maps log levels to their record text.
 */
#include "shared/log_events.h"

namespace qv {

std::string_view log_level_text(LogLevel level) {
  switch (level) {
    case LogLevel::Info:
      return "INFO";
    case LogLevel::Warning:
      return "WARNING";
    case LogLevel::Error:
      return "ERROR";
  }
  // A value outside the enumeration falls back to INFO.
  return "INFO";
}

}  // namespace qv
