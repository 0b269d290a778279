#include "main/shell_handlers.h"

#include "main/exit_cleanup.h"
#include "shared/shell_state.h"
#include "shared/window_actions.h"

namespace qv {

void on_window_event(const fw::WebviewWindow& window, const fw::WindowEvent& event) {
  if (event.kind() == fw::WindowEventKind::PageFailed && event.page_failure()) {
    show_page_failure(window.app_handle(), *event.page_failure());
    return;
  }
  // The failure page's own reload would only bring the loading page back,
  // which then waits for a navigation that already happened.
  if (event.kind() == fw::WindowEventKind::OwnPageReloading) {
    if (return_to_runtime_page(window.app_handle(), false)) event.prevent();
    return;
  }
  if (event.kind() != fw::WindowEventKind::CloseRequested) return;
  const auto state = window.app_handle().state<ShellState>();
  // Without state (a close before set-up) quit cannot have been chosen yet,
  // so the close is turned into hiding as usual.
  if (state && state->quit_requested.load()) return;
  event.prevent_close();
  (void)window.hide();
}

void on_run_event(const fw::AppHandle& app, const fw::RunEvent& event) {
  if (event.kind != fw::RunEventKind::Exit) return;
  const auto state = app.state<ShellState>();
  // Before set-up has registered the state no runtime can exist and no ready
  // file is ours; the log still tells how the shell ended.
  if (!state) {
    run_exit_cleanup_before_setup(app);
    return;
  }
  // Does nothing when the quit item ran the clean-up.
  run_exit_cleanup(app, *state, ExitRoad::EventLoop);
}

void single_instance_callback(const fw::AppHandle& app, std::vector<std::string> args, std::string cwd) {
  // A later launch only brings the window forward; its arguments mean nothing.
  (void)args;
  (void)cwd;
  show_main_window(app);
}

}  // namespace qv
