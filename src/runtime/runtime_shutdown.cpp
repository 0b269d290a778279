#include "runtime/runtime_shutdown.h"

#include <string>
#include <thread>

#include "shared/log_writer.h"
#include "sys/loopback_exchange.h"
#include "sys/process.h"
#include "sys/text.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

constexpr sys::ExchangeLimits kRequestLimits{
    .connect_timeout = 900ms,
    .receive_timeout = 2000ms,
    .send_timeout = 2000ms,
};
constexpr auto kWaitAfterAccepted = 3500ms;
constexpr auto kWaitOtherwise = 900ms;
constexpr auto kWaitPollPeriod = 180ms;
// The forced end waits this long for the killed child to be reapable, so that
// an exit can never hang on a process that survives SIGKILL (one stuck in
// uninterruptible sleep, say).
constexpr auto kForcedEndWait = 5s;
constexpr auto kForcedEndPollPeriod = 20ms;
constexpr auto kLaunchWaitPollPeriod = 10ms;

bool request_impossible(std::uint16_t port, std::string_view token) {
  return port == 0 || !sys::is_valid_utf8(token) || sys::is_blank(token);
}

// A launch under way holds the child lock for its whole run; taking the lock
// waits it out. The mark is set before the launch takes the lock, so the wait
// repeats until the mark is gone.
void wait_for_launch_in_progress(ShellState& state) {
  while (state.launch_in_progress.load()) {
    { ChildSlot::Guard slot = state.child.lock(); }
    if (!state.launch_in_progress.load()) break;
    std::this_thread::sleep_for(kLaunchWaitPollPeriod);
  }
}

void force_end_child(ShellState& state) {
  ChildSlot::Guard slot = state.child.lock();
  if (slot.poisoned() || !slot.child()) return;
  sys::ChildProcess& child = *slot.child();
  // A child already reaped (by the readiness wait's exit test, say) may have
  // its pid reused by now: never signal it.
  if (child.try_wait() != sys::ExitPoll::Exited) sys::kill_process_tree(static_cast<pid_t>(child.id()));
  auto deadline = std::chrono::steady_clock::now() + kForcedEndWait;
  while (child.try_wait() == sys::ExitPoll::Running && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kForcedEndPollPeriod);
  }
  slot.child().reset();
}

}  // namespace

std::string_view shutdown_result_name(ShutdownRequestResult result) {
  switch (result) {
    case ShutdownRequestResult::Accepted:
      return "Accepted";
    case ShutdownRequestResult::Rejected:
      return "Rejected";
    case ShutdownRequestResult::Unreachable:
      return "Unreachable";
  }
  return "Unreachable";
}

ShutdownRequestResult request_runtime_shutdown(std::uint16_t port, std::string_view token) {
  if (request_impossible(port, token)) return ShutdownRequestResult::Unreachable;
  std::string request;
  request += "POST /client/shutdown HTTP/1.1\r\n";
  request += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  request += "Connection: close\r\n";
  request += "Content-Length: 0\r\n";
  request += "x-qv-shell-shutdown-token: ";
  request += token;
  request += "\r\n\r\n";

  auto answer = sys::loopback_exchange(port, request, kRequestLimits);
  if (!answer) return ShutdownRequestResult::Unreachable;
  std::string_view status = std::string_view(*answer).substr(0, 12);
  if (status == "HTTP/1.1 200" || status == "HTTP/1.1 202") return ShutdownRequestResult::Accepted;
  return ShutdownRequestResult::Rejected;
}

bool child_is_running(ShellState& state) {
  ChildSlot::Guard slot = state.child.lock();
  if (slot.poisoned() || !slot.child()) return false;
  switch (slot.child()->try_wait()) {
    case sys::ExitPoll::Exited:
      slot.child().reset();
      return false;
    case sys::ExitPoll::Running:
    case sys::ExitPoll::Failed:
      return true;
  }
  return true;
}

void wait_for_child_exit(ShellState& state, std::chrono::nanoseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    {
      ChildSlot::Guard slot = state.child.lock();
      if (slot.poisoned() || !slot.child()) return;
      switch (slot.child()->try_wait()) {
        case sys::ExitPoll::Failed:
          return;
        case sys::ExitPoll::Exited:
          slot.child().reset();
          return;
        case sys::ExitPoll::Running:
          break;
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(kWaitPollPeriod);
  }
}

void shutdown_runtime(const fw::AppHandle& app, ShellState& state, std::string_view source) {
  const std::string source_text(source);
  bool owned = state.runtime_owned.load();
  bool ready = state.runtime_is_ready.load();
  if (!owned) {
    // A launch that is still running would otherwise store its child after
    // this exit has passed it by. Once the launch has finished, a child it
    // stored is owned and, having had no readiness wait, still starting.
    bool launching = state.launch_in_progress.load();
    if (launching) wait_for_launch_in_progress(state);
    owned = state.runtime_owned.load();
    if (owned) ready = false;
  }

  if (!owned) {
    log_event(app, log_events::runtime_shutdown_skipped, {{"reason", "attached_existing"}, {"source", source_text}});
    return;
  }

  if (ready) {
    ShutdownRequestResult result = ShutdownRequestResult::Unreachable;
    if (request_impossible(state.bind_port, state.shutdown_token)) {
      result = ShutdownRequestResult::Unreachable;
    } else if (!child_is_running(state)) {
      result = ShutdownRequestResult::Accepted;
    } else {
      result = request_runtime_shutdown(state.bind_port, state.shutdown_token);
    }
    const LogEventSpec& spec = log_events::runtime_shutdown_requested;
    LogLevel level = result == ShutdownRequestResult::Accepted ? LogLevel::Info : LogLevel::Warning;
    log_event(app, level, kLogSourceFile, spec.lineno, spec.message, spec.event,
              {{"result", std::string(shutdown_result_name(result))}, {"phase", "ready"}, {"source", source_text}});
    wait_for_child_exit(state, result == ShutdownRequestResult::Accepted ? kWaitAfterAccepted : kWaitOtherwise);
  } else {
    log_event(app, log_events::runtime_shutdown_fastpath, {{"phase", "starting"}, {"source", source_text}});
    wait_for_child_exit(state, kWaitOtherwise);
  }

  force_end_child(state);
}

}  // namespace qv
