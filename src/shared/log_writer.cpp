#include "shared/log_writer.h"

#include "shared/per_user_folders.h"

namespace qv {

void log_event(const fw::AppHandle& app, LogLevel level, std::string_view pathname, std::uint32_t lineno,
               std::string_view message, std::string_view event, const LogFields& fields) {
  const auto record = format_log_record(sys::read_wall_clock(), level, pathname, lineno, message, event, fields);
  if (!record) return;
  append_log_line(client_runtime_data_dir(app), *record);
}

void log_event(const fw::AppHandle& app, const LogEventSpec& spec, const LogFields& fields) {
  log_event(app, spec.level, kLogSourceFile, spec.lineno, spec.message, spec.event, fields);
}

}  // namespace qv
