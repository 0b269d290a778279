#include "shared/log_writer.h"

#include "shared/per_user_folders.h"

namespace qv {

void log_event(const fw::AppHandle& app, LogLevel level, std::string_view pathname, std::uint32_t lineno,
               std::string_view message, std::string_view event, const LogFields& fields) noexcept {
  // Callers run on every thread of the shell, none of which may end in
  // std::terminate for a record: a failure anywhere (memory, the JSON
  // writer, the file system library) loses the record alone.
  try {
    const auto record = format_log_record(sys::read_wall_clock(), level, pathname, lineno, message, event, fields);
    if (!record) return;
    // No folder of the user's own, no record (set-up ends the program then).
    const auto folder = client_runtime_data_dir(app);
    if (!folder) return;
    append_log_line(*folder, *record);
  } catch (...) {
  }
}

void log_event(const fw::AppHandle& app, const LogEventSpec& spec, const LogFields& fields) noexcept {
  log_event(app, spec.level, kLogSourceFile, spec.lineno, spec.message, spec.event, fields);
}

}  // namespace qv
