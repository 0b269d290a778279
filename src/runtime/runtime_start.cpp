#include "runtime/runtime_start.h"

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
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
#include "sys/env.h"
#include "sys/process_end.h"

namespace qv {

std::optional<std::string> try_attach_existing(const fw::AppHandle& app, ShellState& state,
                                               sys::MonotonicInstant start, const SupervisorSeams& seams) {
  if (!sys::env_flag_enabled("QUORVALE_CLIENT_ATTACH_EXISTING")) return std::nullopt;
  if (child_is_running(state)) return std::nullopt;
  if (!seams.status_ok(state.bind_port)) return std::nullopt;
  std::string url = default_runtime_url(state.bind_port);
  // Once the exit has begun there is nothing to attach to: the launch that
  // follows finds the gate closed too and starts nothing.
  const bool before_exit = state.start_steps.run_if_open([&] {
    log_event(app, log_events::runtime_attach_existing,
              {{"elapsed_ms", sys::elapsed_ms_text(start, seams.clock.now())},
               {"bind_port", std::to_string(state.bind_port)},
               {"url", url}});
  });
  if (!before_exit) return std::nullopt;
  return url;
}

namespace {

void report_failed_launch(const fw::AppHandle& app, ShellState& state, sys::MonotonicInstant start,
                          const sys::Clock& clock, std::string_view error) {
  // A launch refused because the exit clean-up has begun is no failure to
  // report, nor one that fails once it has: the window is going away.
  state.start_steps.run_if_open([&] {
    log_event(app, log_events::runtime_spawn_failed,
              {{"elapsed_ms", sys::elapsed_ms_text(start, clock.now())}, {"error", std::string(error)}});
    show_startup_error(app, kStartupFailedTitle, kStartupFailedDetail);
  });
}

// The supervisor's steps; they may throw, supervise_runtime catches.
void attach_or_launch(const fw::AppHandle& app, const std::shared_ptr<ShellState>& state,
                      sys::MonotonicInstant start, const SupervisorSeams& seams) {
  if (auto url = try_attach_existing(app, *state, start, seams)) {
    // Ready and not owned: the exit path leaves an attached runtime running.
    state->start_steps.run_if_open([&] {
      state->runtime_is_ready.store(true);
      state->runtime_owned.store(false);
      navigate_main_webview(app, add_shell_host_query(*url), state->bind_port);
    });
    return;
  }

  if (auto launched = launch_runtime(app, *state, seams); !launched) {
    report_failed_launch(app, *state, start, seams.clock, launched.error());
    return;
  }

  // Once the exit has begun nothing is waited for: the exit ends the runtime.
  const bool before_exit = state->start_steps.run_if_open([&] {
    log_event(app, log_events::runtime_wait_begin,
              {{"elapsed_ms", sys::elapsed_ms_text(start, seams.clock.now())}});
  });
  if (!before_exit) return;
  try {
    std::thread(runtime_ready_wait, app, state, seams).detach();
  } catch (...) {
    // Without a wait nothing would ever leave the loading page; say so there.
    // The log already ends with runtime_wait_begin, which tells the story.
    state->start_steps.run_if_open([&] { show_startup_error(app, kStartupFailedTitle, kStartupFailedDetail); });
  }
}

// The text of the exception being handled.
std::string current_exception_text() {
  try {
    throw;
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

void supervise_runtime(fw::AppHandle app, std::shared_ptr<ShellState> state, SupervisorSeams seams) {
  const sys::MonotonicInstant start = seams.clock.now();
  try {
    attach_or_launch(app, state, start, seams);
  } catch (...) {
    try {
      report_failed_launch(app, *state, start, seams.clock, current_exception_text());
    } catch (...) {
      // Nothing is left to report with.
    }
  }
}

void start_supervisor_thread(const fw::AppHandle& app, std::shared_ptr<ShellState> state) {
  try {
    std::thread(supervise_runtime, app, std::move(state), SupervisorSeams{}).detach();
  } catch (const std::exception& error) {
    // Without the supervisor the shell cannot do its job: stop the program.
    std::fprintf(stderr, "failed to spawn thread: %s\n", error.what());
    sys::end_process(sys::kFatalExitStatus);
  }
}

}  // namespace qv
