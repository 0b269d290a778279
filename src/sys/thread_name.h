#pragma once
// Names of threads as the log writer reports them.
#include <string>

namespace qv::sys {

// "main" on the process's main thread; the name given by set_thread_name on a
// named thread; otherwise "thread-ThreadId(N)", N a positive number fixed for
// the thread's life and unique within the process (the main thread is 1).
std::string current_thread_name();

// Names the calling thread (also for debuggers, through the kernel's name).
void set_thread_name(const std::string& name);

}  // namespace qv::sys
