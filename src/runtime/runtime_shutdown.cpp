#include "runtime/runtime_shutdown.h"

#include <algorithm>
#include <string>

#include "runtime/status_line.h"
#include "shared/log_writer.h"
#include "sys/loopback_exchange.h"
#include "sys/process.h"
#include "sys/text.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// Per call, and together one deadline of 4.9 s for the whole request.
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
// uninterruptible sleep, say); SIGKILL normally takes effect in milliseconds.
constexpr auto kForcedEndWait = 500ms;
constexpr auto kForcedEndPollPeriod = 20ms;
// Every exit ends in bounded time. The longest path is a ready runtime that
// takes the request to just before its deadline (900 ms connect + 2 s send +
// 2 s receive = 4.9 s), accepts and closes: 4.9 s + 3.5 s wait + the forced end (its
// signals and /proc walks, then at most 500 ms) = about 8.9 s. A launch still
// creating its process when the exit was claimed: at most 3 s in the claim
// (ShellState::kExitClaimWait) + 900 ms fast path + 500 ms = about 4.4 s. A
// launch still unpacking is not waited for.

bool request_impossible(std::uint16_t port, std::string_view token) {
  return port == 0 || !sys::is_valid_utf8(token) || sys::is_blank(token);
}

enum class SlotPoll { Nothing, Ended, Running, PollFailed };

// One poll of the stored child under the lock. An ended child is reaped and
// the slot emptied (the slot is emptied even if reaping fails).
SlotPoll poll_slot(ShellState& state) {
  ChildSlot::Guard slot = state.child.lock();
  if (slot.poisoned() || !slot.child()) return SlotPoll::Nothing;
  switch (slot.child()->try_wait()) {
    case sys::ExitPoll::Exited:
      slot.child()->reap();
      slot.child().reset();
      return SlotPoll::Ended;
    case sys::ExitPoll::Running:
      return SlotPoll::Running;
    case sys::ExitPoll::Failed:
      return SlotPoll::PollFailed;
  }
  return SlotPoll::PollFailed;
}

// Polls at once and then every `period` until the child is no longer
// running or `limit` has passed; no pause runs past the limit.
void poll_until_child_ends(ShellState& state, std::chrono::nanoseconds limit, std::chrono::nanoseconds period,
                           const sys::Clock& clock) {
  const auto deadline = clock.now() + limit;
  while (poll_slot(state) == SlotPoll::Running) {
    const auto now = clock.now();
    if (now >= deadline) return;
    clock.sleep_for(std::min(period, std::chrono::nanoseconds(deadline - now)));
  }
}

// Taken before the runtime is asked to end: what it started, orphans it
// adopted included, may be re-parented away once it has ended.
sys::ProcessTreeSnapshot snapshot_child_tree(ShellState& state) {
  ChildSlot::Guard slot = state.child.lock();
  if (slot.poisoned() || !slot.child() || slot.child()->try_wait() != sys::ExitPoll::Running) return {};
  return sys::ProcessTreeSnapshot::of_descendants(static_cast<pid_t>(slot.child()->id()));
}

void force_end_child(ShellState& state, const sys::ProcessTreeSnapshot& tree, const sys::Clock& clock) {
  {
    ChildSlot::Guard slot = state.child.lock();
    if (slot.poisoned()) return;
    // Exact even after the child has ended: the polls reap a child and empty
    // the slot together, so one still stored owns its pid and group id.
    if (slot.child()) slot.child()->kill_tree();
  }
  tree.kill_all();
  poll_until_child_ends(state, kForcedEndWait, kForcedEndPollPeriod, clock);
  ChildSlot::Guard slot = state.child.lock();
  if (!slot.poisoned()) slot.child().reset();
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

  // Only an answer read to its end counts: a runtime that answers and then
  // holds the connection open is unreachable. Reading to the end also spares
  // a runtime that shuts down once its answer is out a reset under its write.
  const auto answer = sys::loopback_exchange(port, request, kRequestLimits, kStatusLinePrefix);
  if (!answer) return ShutdownRequestResult::Unreachable;
  if (*answer == "HTTP/1.1 200" || *answer == "HTTP/1.1 202") return ShutdownRequestResult::Accepted;
  return ShutdownRequestResult::Rejected;
}

bool child_is_running(ShellState& state) {
  SlotPoll poll = poll_slot(state);
  return poll == SlotPoll::Running || poll == SlotPoll::PollFailed;
}

void wait_for_child_exit(ShellState& state, std::chrono::nanoseconds limit, const sys::Clock& clock) {
  poll_until_child_ends(state, limit, kWaitPollPeriod, clock);
}

void log_shutdown_skipped(const fw::AppHandle& app, std::string_view source) {
  log_event(app, log_events::runtime_shutdown_skipped, {{"reason", "attached_existing"}, {"source", std::string(source)}});
}

void shutdown_runtime(const fw::AppHandle& app, ShellState& state, std::string_view source, const sys::Clock& clock) {
  const std::string source_text(source);
  // Final once the exit has been claimed (ShellState::claim_exit): a launch
  // that had not yet created its process by then creates none.
  const bool owned = state.runtime_owned.load();
  const bool ready = state.runtime_is_ready.load();
  if (!owned) {
    log_shutdown_skipped(app, source);
    return;
  }

  const sys::ProcessTreeSnapshot tree = snapshot_child_tree(state);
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
    wait_for_child_exit(state, result == ShutdownRequestResult::Accepted ? kWaitAfterAccepted : kWaitOtherwise,
                        clock);
  } else {
    log_event(app, log_events::runtime_shutdown_fastpath, {{"phase", "starting"}, {"source", source_text}});
    wait_for_child_exit(state, kWaitOtherwise, clock);
  }

  force_end_child(state, tree, clock);
}

}  // namespace qv
