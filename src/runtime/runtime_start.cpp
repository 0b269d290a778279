#include "runtime/runtime_start.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>

#include "shared/log_writer.h"
#include "shared/shell_state.h"
#include "shared/window_actions.h"
#include "runtime/readiness_wait.h"
#include "shared/per_user_folders.h"
#include "runtime/runtime_launch.h"
#include "runtime/runtime_shutdown.h"
#include "runtime/runtime_urls.h"
#include "runtime/startup_texts.h"
#include "runtime/status_probe.h"

namespace qv {

std::optional<std::string> try_attach_existing(const fw::AppHandle& app, sys::MonotonicInstant start) {
  if (!env_flag_enabled("QUORVALE_CLIENT_ATTACH_EXISTING")) return std::nullopt;
  const auto state = app.state<ShellState>();
  if (!state || child_is_running(*state)) return std::nullopt;
  auto url = probe_runtime_status(state->bind_port);
  if (!url) return std::nullopt;
  log_event(app, log_events::runtime_attach_existing,
            {{"elapsed_ms", sys::elapsed_ms_text(start)},
             {"bind_port", std::to_string(state->bind_port)},
             {"url", *url}});
  return url;
}

void runtime_start_thread(fw::AppHandle app) {
  const sys::MonotonicInstant start = std::chrono::steady_clock::now();

  if (auto url = try_attach_existing(app, start)) {
    const auto state = app.state<ShellState>();
    // Ready and not owned: the exit path leaves an attached runtime running.
    state->runtime_is_ready.store(true);
    state->runtime_owned.store(false);
    navigate_main_webview(app, add_shell_host_query(*url));
    return;
  }

  if (auto launched = launch_runtime(app); !launched) {
    // A launch refused because the exit clean-up has begun is no failure to
    // report: the window is going away.
    if (const auto state = app.state<ShellState>(); state && state->exit_handled.load()) return;
    log_event(app, log_events::runtime_spawn_failed,
              {{"elapsed_ms", sys::elapsed_ms_text(start)}, {"error", launched.error()}});
    show_startup_error(app, kStartupFailedTitle, kStartupFailedDetail);
    return;
  }

  log_event(app, log_events::runtime_wait_begin, {{"elapsed_ms", sys::elapsed_ms_text(start)}});
  try {
    std::thread(runtime_ready_wait, app).detach();
  } catch (const std::system_error&) {
    // Without a wait nothing would ever leave the loading page; say so there.
    // The log already ends with runtime_wait_begin, which tells the story.
    show_startup_error(app, kStartupFailedTitle, kStartupFailedDetail);
  }
}

void start_runtime_start_thread(const fw::AppHandle& app) {
  try {
    std::thread(runtime_start_thread, app).detach();
  } catch (const std::system_error& error) {
    // Without the supervisor the shell cannot do its job: stop the program.
    std::fprintf(stderr, "failed to spawn thread: %s\n", error.what());
    std::fflush(stderr);
    std::_Exit(101);
  }
}

}  // namespace qv
