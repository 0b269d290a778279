#pragma once
// Ending the runtime at exit: politely when it is ready, then by force.
#include <chrono>
#include <cstdint>
#include <string_view>

#include "framework/app_handle.h"
#include "shared/shell_state.h"
#include "sys/clock.h"

namespace qv {

enum class ShutdownRequestResult { Accepted, Rejected, Unreachable };

std::string_view shutdown_result_name(ShutdownRequestResult result);

// Ends a runtime the shell launched, once per exit, on the calling thread:
// skipped (not launched: one record, nothing touched), request path (ready:
// ask, log the outcome, wait 3.5 s after Accepted else 900 ms) or fast path
// (still starting: log, wait 900 ms); then the forced end, which runs for
// every launched runtime, also one that has ended by itself: the tree of
// whatever is still in the slot is ended (kill_tree) and waited for at most
// 500 ms, and every descendant the runtime had when the shutdown began is
// SIGKILLed wherever it went meanwhile (a double-forked daemon too). Called
// after ShellState::claim_exit, which has settled any launch under way: one
// that had not yet created its process creates none and takes the skipped
// path here. On return the slot is empty unless it is poisoned. Every path
// ends within about 9 s (see the budget in the source).
void shutdown_runtime(const fw::AppHandle& app, ShellState& state, std::string_view source,
                      const sys::Clock& clock = sys::real_clock());

// The skipped path's one record (reason "attached_existing": the shell owns
// no runtime) without a ShellState: for an exit that comes before set-up has
// registered one, when nothing can have been launched.
void log_shutdown_skipped(const fw::AppHandle& app, std::string_view source);

// "POST /client/shutdown" with the token, exactly as stored. Unreachable
// without a connection for a blank token or port 0. Otherwise the answer is
// read until the runtime closes the connection, and judged by its first 12
// bytes: Accepted for "HTTP/1.1 200" or "HTTP/1.1 202", Rejected for any
// other answer. Unreachable when connecting (900 ms) or sending fails, a
// receive fails, the runtime stays silent for 2 s, or 4.9 s (900 ms connect +
// 2 s send + 2 s receive) pass, before it has closed the connection, whatever
// it had answered by then.
ShutdownRequestResult request_runtime_shutdown(std::uint16_t port, std::string_view token);

// True while a stored child runs (a failed poll counts as running); an ended
// child is reaped (its process group ended with it, see ChildProcess) and the
// slot emptied. False when empty or poisoned.
bool child_is_running(ShellState& state);
// Polls as child_is_running does, at once and then every 180 ms, with the
// lock released in between, until the child has ended (reaped, slot emptied),
// the slot is empty or poisoned, a poll fails, or the limit has passed; no
// pause runs past the limit.
void wait_for_child_exit(ShellState& state, std::chrono::nanoseconds limit,
                         const sys::Clock& clock = sys::real_clock());

}  // namespace qv
