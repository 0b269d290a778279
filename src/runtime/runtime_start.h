#pragma once
#include <optional>
#include <string>

#include "framework/app_handle.h"
#include "sys/clock.h"

namespace qv {

// The supervisor thread's body: attach, or launch and start the wait.
void runtime_start_thread(fw::AppHandle app);

std::optional<std::string> try_attach_existing(const fw::AppHandle& app, sys::MonotonicInstant start);

// Starts a detached, unnamed thread running runtime_start_thread.
void start_runtime_start_thread(const fw::AppHandle& app);

}  // namespace qv
