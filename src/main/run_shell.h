#pragma once
#include "framework/app_config.h"

namespace qv {

// The program: assemble, build, run. Never returns.
[[noreturn]] void run_shell();

// The context-creation thread's task.
fw::AppContext context_thread_body(fw::AssetTable assets);

}  // namespace qv
