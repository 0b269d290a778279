#pragma once
// The shell's JSON-lines log, "desktop-shell.jsonl" in client_runtime_data_dir
// + "logs". Every call builds one record, opens the file for appending, writes
// record and line feed in one write and closes it. Failures are absorbed.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/app_handle.h"
#include "shared/log_events.h"
#include "sys/clock.h"

namespace qv {

using LogField = std::pair<std::string, std::string>;
using LogFields = std::vector<LogField>;

// The general form: every argument given by the caller. Never throws: any
// failure, an exception included, loses the record and nothing else.
void log_event(const fw::AppHandle& app, LogLevel level, std::string_view pathname, std::uint32_t lineno,
               std::string_view message, std::string_view event, const LogFields& fields) noexcept;

// The form the shell uses: level, message and line from the event table.
void log_event(const fw::AppHandle& app, const LogEventSpec& spec, const LogFields& fields) noexcept;

// Pieces of the writer, exposed for tests.
std::string format_log_timestamp(const sys::WallClockReading& clock);
// The record's compact JSON text, without the line feed; nullopt when it
// cannot be serialised (a text that is not valid UTF-8).
std::optional<std::string> format_log_record(const sys::WallClockReading& clock, LogLevel level, std::string_view pathname,
                              std::uint32_t lineno, std::string_view message, std::string_view event,
                              const LogFields& fields);
// The text as a JSON string literal with its quotes (the log's escapes);
// nullopt when the text is not valid UTF-8.
std::optional<std::string> json_string_literal(std::string_view text);

// Appends the text and a line feed, in one write, to
// client_runtime_data_dir/"logs"/"desktop-shell.jsonl"; creates the folder
// first. Appends only to a regular file and never waits in the open (a FIFO
// there loses the record). When the file's last byte is not a line feed (a
// record cut short earlier), a line feed goes first, in the same write. Every
// failure is ignored.
void append_log_line(const std::filesystem::path& client_runtime_data_dir, std::string_view json_text);

}  // namespace qv
