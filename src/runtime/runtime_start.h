#pragma once
#include <memory>
#include <optional>
#include <string>

#include "framework/app_handle.h"
#include "runtime/supervisor_seams.h"
#include "sys/clock.h"

namespace qv {

struct ShellState;

// The supervisor thread's body: attach (runtime_is_ready set, runtime_owned
// cleared, navigate), or launch and hand over to a detached, unnamed
// readiness-wait thread; a failed launch logs runtime_spawn_failed and shows
// the loading page's error state. A wait thread that cannot be created also
// shows that error state. An exception anywhere counts as a failed launch with
// its text; during the exit clean-up neither reports anything, and a launch
// that succeeds once the exit has begun starts no wait (no runtime_wait_begin).
// No exception leaves the function. state is not null.
void supervise_runtime(fw::AppHandle app, std::shared_ptr<ShellState> state, SupervisorSeams seams = {});

// With QUORVALE_CLIENT_ATTACH_EXISTING set, no launched child running and
// "GET /status" answering 200 on bind_port: logs runtime_attach_existing and
// gives the default runtime URL. Otherwise none, without a record; also none
// once the exit has begun.
std::optional<std::string> try_attach_existing(const fw::AppHandle& app, ShellState& state,
                                               sys::MonotonicInstant start, const SupervisorSeams& seams);

// Starts a detached, unnamed thread running supervise_runtime with its own
// clone of the handle and a share of the state. The program ends (status 101)
// when no thread can be created.
void start_supervisor_thread(const fw::AppHandle& app, std::shared_ptr<ShellState> state);

}  // namespace qv
