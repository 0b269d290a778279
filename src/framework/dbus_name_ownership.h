#pragma once
// Ownership of the tray's bus ids and D-Bus introspection data (framework only).
#include <gio/gio.h>

#include <memory>
#include <utility>

namespace qv::fw {

struct GDBusNodeInfoUnref {
  void operator()(GDBusNodeInfo* info) const { g_dbus_node_info_unref(info); }
};

// A GDBus bus-name id, given back with `Release` on destruction.
template <void (*Release)(guint)>
class BusNameId {
 public:
  BusNameId() = default;
  explicit BusNameId(guint id) : id_(id) {}
  BusNameId(BusNameId&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
  BusNameId& operator=(BusNameId&& other) noexcept {
    if (this != &other) {
      reset();
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  ~BusNameId() { reset(); }
  void reset() {
    if (id_ != 0) Release(std::exchange(id_, 0));
  }

 private:
  guint id_ = 0;
};

// An ownership (g_bus_own_name*); the name is released on destruction.
using BusNameOwnership = BusNameId<g_bus_unown_name>;
// A watch (g_bus_watch_name*); no callback runs after destruction.
using BusNameWatch = BusNameId<g_bus_unwatch_name>;

}  // namespace qv::fw
