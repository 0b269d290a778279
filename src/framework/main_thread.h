#pragma once
// The main thread: the process's first thread, which runs the GLib default
// main context (the event loop, every GTK and WebKit call, the D-Bus
// dispatch of the session-bus connection that g_bus_get_sync shares).
// Framework only.
#include <functional>

namespace qv::fw {

// True on the process's first thread (its thread id equals the process id).
bool is_main_thread();

// Runs the task on the main thread: at once when called there, otherwise
// queued on the default main context (it runs once the loop dispatches,
// in the order queued). Safe from any thread, also before the loop runs.
void run_on_main_thread(std::function<void()> task);

}  // namespace qv::fw
