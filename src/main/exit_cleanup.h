#pragma once
// The shell's exit clean-up, shared by the two roads out: the tray's quit item
// and the end of the event loop.
#include "framework/app_handle.h"
#include "shared/shell_state.h"

namespace qv {

enum class ExitRoad {
  QuitItem,   // source "tray_or_menu"
  EventLoop,  // the exit event; source "run_event_exit"
};

// Claims exit_handled; when another claimant was first, does nothing and
// gives false. Otherwise, on the calling thread and blocking it:
// - quit item: quit_requested, app_exit_requested, shutdown_runtime, the
//   ready file deleted, app_exit_completed;
// - exit event: app_exit_runtime, shutdown_runtime, the ready file deleted;
// and gives true. A failed deletion is ignored. Requests no exit itself.
bool run_exit_cleanup(const fw::AppHandle& app, ShellState& state, ExitRoad road);

// The exit event's clean-up before set-up has registered ShellState (an exit
// while set-up still looks for or unpacks the packaged runtime): no runtime
// exists and no ready file has been chosen, and the rest of set-up never
// runs, so only the records are written: app_exit_runtime and the shutdown's
// skipped path, both with source "run_event_exit".
void run_exit_cleanup_before_setup(const fw::AppHandle& app);

}  // namespace qv
