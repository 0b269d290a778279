/*
 * Runs the shell's exit clean-up at most once: it writes records tagged with the road's source,
 * shuts the runtime down and deletes the ready file. A separate records-only path serves an exit
 * that comes before set-up has made ShellState.
 */
#include "main/exit_cleanup.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "shared/log_events.h"
#include "shared/log_writer.h"
#include "runtime/runtime_shutdown.h"

namespace qv {

namespace {

// Any road other than QuitItem maps to the event-loop source.
std::string_view source_of(ExitRoad road) { return road == ExitRoad::QuitItem ? "tray_or_menu" : "run_event_exit"; }

}  // namespace

bool run_exit_cleanup(const fw::AppHandle& app, ShellState& state, ExitRoad road) {
  // The clean-up runs once per process, whichever road comes first.
  if (!state.claim_exit()) return false;
  const bool quit_item = road == ExitRoad::QuitItem;
  const std::string_view source = source_of(road);
  const LogFields fields{{"source", std::string(source)}};

  if (quit_item) {
    // From now on a close request closes the window.
    state.quit_requested.store(true);
    log_event(app, log_events::app_exit_requested, fields);
  } else {
    log_event(app, log_events::app_exit_runtime, fields);
  }
  shutdown_runtime(app, state, source);
  // Deletion errors land in this code and are dropped, so a missing or undeletable ready file
  // never stops the clean-up.
  std::error_code ignored;
  std::filesystem::remove(state.ready_file, ignored);
  if (quit_item) log_event(app, log_events::app_exit_completed, fields);
  return true;
}

void run_exit_cleanup_before_setup(const fw::AppHandle& app) {
  const std::string_view source = source_of(ExitRoad::EventLoop);
  log_event(app, log_events::app_exit_runtime, {{"source", std::string(source)}});
  log_shutdown_skipped(app, source);
}

}  // namespace qv
