#pragma once
#include "framework/app_handle.h"

namespace qv {

// The readiness-wait thread's body: polls the ready file every 250 ms until
// the runtime is ready (navigate), exits early, or 45 s pass (error page).
void runtime_ready_wait(fw::AppHandle app);

}  // namespace qv
