#pragma once
#include "framework/app_handle.h"

namespace qv {

// The readiness-wait thread's body. Every 250 ms it reads the ready file; a
// file that names the launched child (or no pid) with status "web_ready" or
// "session_ready" leads to "GET /status" on bind_port, and a 200 there to
// runtime_ready, runtime_is_ready and the navigation. Every poll that does not
// end the wait (no usable file, another pid, another status, a failed probe)
// then ends it on an early exit of the child or once 45 whole seconds have
// passed, each with the loading page's error state. Returns when it has ended.
void runtime_ready_wait(fw::AppHandle app);

}  // namespace qv
