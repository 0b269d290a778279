#pragma once
// Close to hide, the exit event's clean-up, and the second launch.
#include <string>
#include <vector>

#include "framework/app_handle.h"
#include "framework/events.h"

namespace qv {

void on_window_event(const fw::WebviewWindow& window, const fw::WindowEvent& event);
void on_run_event(const fw::AppHandle& app, const fw::RunEvent& event);
void single_instance_callback(const fw::AppHandle& app, std::vector<std::string> args, std::string cwd);

}  // namespace qv
