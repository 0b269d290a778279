#include "runtime/readiness_wait.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "shared/log_writer.h"
#include "shared/shell_state.h"
#include "shared/window_actions.h"
#include "runtime/ready_file.h"
#include "runtime/runtime_urls.h"
#include "runtime/startup_texts.h"
#include "sys/clock.h"
#include "sys/text.h"

namespace qv {

namespace {

constexpr auto kPollPeriod = std::chrono::milliseconds(250);
constexpr std::chrono::seconds::rep kLastWholeSecond = 44;

// False when the payload names a process other than the launched one. A
// poisoned slot skips the check.
bool names_launched_child(ShellState& state, const ReadyPayload& payload) {
  std::optional<std::uint32_t> child_pid;
  {
    auto guard = state.child.lock();
    if (!guard.poisoned() && guard.child()) child_pid = guard.child()->id();
  }
  return !child_pid || !payload.pid || *payload.pid == *child_pid;
}

// The early-exit test: a poisoned slot, an empty slot or a reported exit
// count as exited; a failed poll counts as running. The slot is left as is.
bool runtime_exited(ShellState& state) {
  auto slot = state.child.lock();
  if (slot.poisoned() || !slot.child()) return true;
  return slot.child()->try_wait() == sys::ExitPoll::Exited;
}

bool is_ready_status(std::string_view status) { return status == "web_ready" || status == "session_ready"; }

// The wait loop; it may throw, runtime_ready_wait catches. The child slot is
// held only for the pid read and the exit poll; every record and page of the
// wait is a step of the start's gate: once the exit has begun the wait ends
// without a word.
void wait_for_readiness(const fw::AppHandle& app, ShellState& state, const SupervisorSeams& seams) {
  const sys::Clock& clock = seams.clock;
  const std::filesystem::path ready_file = state.ready_file;
  const sys::MonotonicInstant start = clock.now();
  bool http_wait_logged = false;

  for (;;) {
    if (auto payload = read_ready_file(ready_file); payload && names_launched_child(state, *payload)) {
      const std::string status = payload->status.value_or("");
      if (is_ready_status(status)) {
        const std::uint16_t port = state.bind_port;
        const std::string candidate =
            payload->web_url && !sys::is_blank(*payload->web_url) ? *payload->web_url : default_runtime_url(port);
        const std::string url = normalize_local_url(candidate, port);
        // The probe always asks 127.0.0.1 on bind_port, whatever port the URL names.
        if (seams.status_ok(port)) {
          state.start_steps.run_if_open([&] {
            log_event(app, log_events::runtime_ready,
                      {{"status", status}, {"elapsed_ms", sys::elapsed_ms_text(start, clock.now())}, {"url", url}});
            state.runtime_is_ready.store(true);
            navigate_main_webview(app, url, port);
          });
          return;
        }
        if (!http_wait_logged) {
          const bool before_exit = state.start_steps.run_if_open([&] {
            log_event(app, log_events::runtime_http_wait,
                      {{"status", status}, {"elapsed_ms", sys::elapsed_ms_text(start, clock.now())}, {"url", url}});
          });
          if (!before_exit) return;
          http_wait_logged = true;
        }
      }
    }

    // Every poll that did not end the wait passes both bounds, also one whose
    // file named another process or whose probe failed: a runtime that dies
    // after reporting ready, or whose port never answers, still ends the wait.
    const bool exited = runtime_exited(state);
    const sys::MonotonicInstant now = clock.now();
    if (exited) {
      state.start_steps.run_if_open([&] {
        log_event(app, log_events::runtime_exit_early, {{"elapsed_ms", sys::elapsed_ms_text(start, now)}});
        show_startup_error(app, kStartupFailedTitle, kStartupFailedDetail);
      });
      return;
    }
    if (std::chrono::duration_cast<std::chrono::seconds>(now - start).count() > kLastWholeSecond) {
      state.start_steps.run_if_open([&] {
        log_event(app, log_events::runtime_ready_timeout, {{"elapsed_ms", sys::elapsed_ms_text(start, now)}});
        show_startup_error(app, kStartupTimeoutTitle, kStartupTimeoutDetail);
      });
      return;
    }
    // The exit ends the runtime; nothing is left to wait for.
    if (state.exit_handled.load()) return;
    clock.sleep_for(kPollPeriod);
  }
}

}  // namespace

void runtime_ready_wait(fw::AppHandle app, std::shared_ptr<ShellState> state, SupervisorSeams seams) {
  try {
    wait_for_readiness(app, *state, seams);
  } catch (...) {
    // Without a wait nothing would ever leave the loading page. A page the
    // runtime already shows keeps it, and a window that is going away needs none.
    if (state->runtime_is_ready.load()) return;
    try {
      state->start_steps.run_if_open([&] { show_startup_error(app, kStartupFailedTitle, kStartupFailedDetail); });
    } catch (...) {
      // Nothing is left to tell the user with.
    }
  }
}

}  // namespace qv
