#pragma once
#include <optional>
#include <string>

#include "framework/app_handle.h"
#include "sys/clock.h"

namespace qv {

// The supervisor thread's body: attach (runtime_is_ready set, runtime_owned
// cleared, navigate), or launch and hand over to a detached, unnamed
// readiness-wait thread; a failed launch logs runtime_spawn_failed and shows
// the loading page's error state. A wait thread that cannot be created also
// shows that error state.
void runtime_start_thread(fw::AppHandle app);

// With QUORVALE_CLIENT_ATTACH_EXISTING set, no launched child running and
// "GET /status" answering 200 on bind_port: logs runtime_attach_existing and
// gives the default runtime URL. Otherwise none, without a record.
std::optional<std::string> try_attach_existing(const fw::AppHandle& app, sys::MonotonicInstant start);

// Starts a detached, unnamed thread running runtime_start_thread with its own
// clone of the handle. The program ends (status 101) when no thread can be
// created.
void start_runtime_start_thread(const fw::AppHandle& app);

}  // namespace qv
