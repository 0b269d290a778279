#pragma once
// Long work started from the main thread that must not hold up its event
// loop. Framework only.
#include <functional>
#include <stop_token>

#include "framework/app_handle.h"

namespace qv::fw {

// What the work hands back to be run on the main thread.
using MainThreadTask = std::function<void()>;
using OffMainThreadWork = std::function<MainThreadTask(const std::stop_token&)>;

// Runs `work` on a detached thread of its own, under a lease of the
// application's stoppable work whose token it is given, then queues the task
// it returns on the main thread (run_on_main_thread: it runs only if the
// loop dispatches it). The lease is held until the task is queued. False,
// with nothing run, when no thread can be created. `work` must not throw.
bool run_off_main_thread(const AppHandle& app, OffMainThreadWork work);

}  // namespace qv::fw
