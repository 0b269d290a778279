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

}  // namespace qv
