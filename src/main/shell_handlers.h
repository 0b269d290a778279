#pragma once
// Close to hide, the exit event's clean-up, and the second launch.
#include <string>
#include <vector>

#include "framework/app_handle.h"
#include "framework/events.h"

namespace qv {

// A close request is turned into hiding the window unless quit was chosen
// (also before set-up, when no ShellState exists yet). Writes no record.
// A page that failed (the only window is "main") brings the failure page up;
// the failure page's own reload button and keys go back to the runtime's page.
void on_window_event(const fw::WebviewWindow& window, const fw::WindowEvent& event);
// On Exit only, and only for the first claimant of exit_handled: logs
// app_exit_runtime, shuts the runtime down (blocking) and deletes the ready
// file. Does nothing before set-up has registered ShellState.
void on_run_event(const fw::AppHandle& app, const fw::RunEvent& event);
// Brings the main window forward; the later launch's arguments are ignored.
void single_instance_callback(const fw::AppHandle& app, std::vector<std::string> args, std::string cwd);

}  // namespace qv
