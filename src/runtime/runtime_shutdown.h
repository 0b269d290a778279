#pragma once
// Ending the runtime at exit: politely when it is ready, then by force.
#include <chrono>
#include <cstdint>
#include <string_view>

#include "framework/app_handle.h"
#include "shared/shell_state.h"

namespace qv {

enum class ShutdownRequestResult { Accepted, Rejected, Unreachable };

std::string_view shutdown_result_name(ShutdownRequestResult result);

// Ends a runtime the shell launched, once per exit, on the calling thread:
// skipped (not launched: one record, nothing touched), request path (ready:
// ask, log the outcome, wait 3.5 s after Accepted else 900 ms) or fast path
// (still starting: log, wait 900 ms); then the forced end of whatever is still
// in the slot: kill_process_tree and a wait of at most 5 s, after which the
// slot is emptied regardless. A launch still in progress is waited for first,
// and a child it stored counts as launched and still starting. On return the
// slot is empty unless it is poisoned.
void shutdown_runtime(const fw::AppHandle& app, ShellState& state, std::string_view source);

// "POST /client/shutdown" with the token, exactly as stored. Unreachable
// without a connection for a blank token or port 0; Accepted when the answer's
// first 12 bytes are "HTTP/1.1 200" or "HTTP/1.1 202"; Rejected for any other
// complete answer; Unreachable when connecting, sending or reading fails.
// Connect within 900 ms; 2 s per send and per receive call.
ShutdownRequestResult request_runtime_shutdown(std::uint16_t port, std::string_view token);

// True while a stored child runs (a failed poll counts as running); an ended
// child is reaped and the slot emptied. False when empty or poisoned.
bool child_is_running(ShellState& state);
// Polls at once and then every 180 ms, with the lock released in between,
// until the child has ended (reaped, slot emptied), the slot is empty or
// poisoned, a poll fails, or the limit has passed.
void wait_for_child_exit(ShellState& state, std::chrono::nanoseconds limit);

}  // namespace qv
