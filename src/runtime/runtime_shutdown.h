#pragma once
// Ending the runtime at exit: politely when it is ready, then by force.
#include <chrono>
#include <string_view>

#include "framework/app_handle.h"
#include "main/shell_state.h"

namespace qv {

enum class ShutdownRequestResult { Accepted, Rejected, Unreachable };

std::string_view shutdown_result_name(ShutdownRequestResult result);

void shutdown_runtime(const fw::AppHandle& app, ShellState& state, std::string_view source);

// "POST /client/shutdown" with the token (steps 1 and 3 to 8 of the request
// path; the caller has checked that the child runs).
ShutdownRequestResult request_runtime_shutdown(std::uint16_t port, std::string_view token);

bool child_is_running(ShellState& state);
void wait_for_child_exit(ShellState& state, std::chrono::nanoseconds limit);

}  // namespace qv
