#pragma once
// How this program ends its own process.

namespace qv::sys {

// The status of a start that cannot go on: the entry's fatal failures and a
// supervisor that cannot be started.
inline constexpr int kFatalExitStatus = 101;

// Flushes the C streams and ends the process with `status` at once. No
// atexit handlers and no static destructors run: other threads (GLib's D-Bus
// worker, the runtime's threads) may still be running and must not have
// their state pulled away under them.
[[noreturn]] void end_process(int status);

}  // namespace qv::sys
