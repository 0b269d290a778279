#pragma once
#include <memory>

#include "framework/app_handle.h"
#include "runtime/supervisor_seams.h"

namespace qv {

struct ShellState;

// The readiness-wait thread's body. Every 250 ms it reads the ready file; a
// file that names the launched child (or no pid) with status "web_ready" or
// "session_ready" leads to "GET /status" on bind_port, and a 200 there to
// runtime_ready, runtime_is_ready and the navigation. Every poll that does not
// end the wait (no usable file, another pid, another status, a failed probe)
// then ends it on an early exit of the child or once 45 whole seconds have
// passed, each with the loading page's error state. Time, sleeps and the probe
// go through the seams. The child slot is held only to read the child's pid
// and to poll it for an exit. Once the exit has been claimed the wait ends at
// its next step without a record, a navigation or an error page (they are
// steps of ShellState::start_steps); an exception in one of them leaves the
// child slot as it was. Any exception ends the wait in the loading
// page's "failed" error state (unless the runtime was marked ready already or
// the exit has begun); none leaves the function. Returns when it has ended.
// state is not null.
void runtime_ready_wait(fw::AppHandle app, std::shared_ptr<ShellState> state, SupervisorSeams seams = {});

}  // namespace qv
