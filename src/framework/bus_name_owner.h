#pragma once
// The owner of a well-known name on a bus, and waiting for that owner to go
// (framework only).
#include <gio/gio.h>

#include <chrono>
#include <optional>
#include <string>

namespace qv::fw {

// The unique name that owns `name` now; nullopt when nobody owns it, there
// is no bus or the bus does not answer.
std::optional<std::string> bus_name_owner(GDBusConnection* bus, const std::string& name);

// Blocks until `owner` no longer owns `name` (it gave the name up or left
// the bus) and returns true, or returns false once `deadline` has passed.
// Runs a main context of its own meanwhile: nothing else of the calling
// thread's is dispatched.
bool wait_for_owner_to_go(GDBusConnection* bus, const std::string& name, const std::string& owner,
                          std::chrono::steady_clock::time_point deadline);

}  // namespace qv::fw
