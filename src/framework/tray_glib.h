#pragma once
// Ownership of the tray's bus ids and D-Bus introspection data (framework only).
#include <gio/gio.h>

#include <memory>
#include <utility>

namespace qv::fw {

struct GDBusNodeInfoUnref {
  void operator()(GDBusNodeInfo* info) const { g_dbus_node_info_unref(info); }
};

// A bus-name ownership id (g_bus_own_name*); unowned on destruction.
class BusNameOwnership {
 public:
  BusNameOwnership() = default;
  explicit BusNameOwnership(guint id) : id_(id) {}
  BusNameOwnership(BusNameOwnership&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
  BusNameOwnership& operator=(BusNameOwnership&& other) noexcept {
    if (this != &other) {
      reset();
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  ~BusNameOwnership() { reset(); }
  void reset() {
    if (id_ != 0) g_bus_unown_name(std::exchange(id_, 0));
  }

 private:
  guint id_ = 0;
};

// A bus-name watch id (g_bus_watch_name*); no callback runs after destruction.
class BusNameWatch {
 public:
  BusNameWatch() = default;
  explicit BusNameWatch(guint id) : id_(id) {}
  BusNameWatch(BusNameWatch&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
  BusNameWatch& operator=(BusNameWatch&& other) noexcept {
    if (this != &other) {
      reset();
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  ~BusNameWatch() { reset(); }
  void reset() {
    if (id_ != 0) g_bus_unwatch_name(std::exchange(id_, 0));
  }

 private:
  guint id_ = 0;
};

}  // namespace qv::fw
