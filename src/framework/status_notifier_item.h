#pragma once
// Our org.kde.StatusNotifierItem at /StatusNotifierItem, under a well-known
// name of its own, registered with org.kde.StatusNotifierWatcher whenever a
// watcher is (or comes) on the bus. Framework only.
#include <gio/gio.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/events.h"
#include "framework/gobject_ptr.h"
#include "framework/dbus_name_ownership.h"

namespace qv::fw {

struct StatusNotifierItemProperties {
  std::string id;
  std::string title;
  std::string tooltip;  // the tooltip's title; empty means no tooltip
  bool item_is_menu = false;
  std::string menu_path = "/";  // "/" when there is no menu
  // One pixmap in ARGB32, network byte order; empty for no icon.
  std::int32_t icon_width = 0, icon_height = 0;
  std::vector<std::uint8_t> icon_argb;
};

// 8-bit straight RGBA to the A, R, G, B byte order of IconPixmap.
std::vector<std::uint8_t> rgba_to_network_argb(const std::vector<std::uint8_t>& rgba);

class StatusNotifierItem {
 public:
  // Called for Activate (left), SecondaryActivate (middle) and ContextMenu
  // (right), each as a click with the button up, once the call's reply has
  // been queued, on the thread whose thread-default main context was current
  // at export (the main thread).
  using ClickHandler = std::function<void(MouseButton button, std::int32_t x, std::int32_t y)>;

  // Exports the object and starts owning the name and watching for a
  // watcher. Fails when the object cannot be exported.
  static std::expected<std::unique_ptr<StatusNotifierItem>, std::string> export_on(
      GDBusConnection* connection, StatusNotifierItemProperties properties, ClickHandler on_click);

  struct Key {
   private:
    friend class StatusNotifierItem;
    Key() = default;
  };
  // Only export_on makes items.
  StatusNotifierItem(Key, GDBusConnection* connection, StatusNotifierItemProperties properties,
                     ClickHandler on_click);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

 private:
  enum class NameState { Pending, Owned, Unowned };

  static void on_method_call(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                             const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                             gpointer self);
  static GVariant* on_get_property(GDBusConnection*, const gchar* sender, const gchar* path,
                                   const gchar* interface, const gchar* property, GError** error, gpointer self);
  static void on_name_acquired(GDBusConnection*, const gchar* name, gpointer self);
  static void on_name_lost(GDBusConnection*, const gchar* name, gpointer self);
  static void on_watcher_appeared(GDBusConnection*, const gchar* name, const gchar* owner, gpointer self);
  static void on_watcher_vanished(GDBusConnection*, const gchar* name, gpointer self);

  GVariant* property_value(std::string_view name) const;
  void register_with_watcher();

  GObjectPtr<GDBusConnection> connection_;
  StatusNotifierItemProperties properties_;
  ClickHandler on_click_;
  std::string well_known_name_;
  std::unique_ptr<GDBusNodeInfo, GDBusNodeInfoUnref> node_info_;
  guint registration_id_ = 0;
  NameState name_state_ = NameState::Pending;
  bool watcher_present_ = false;
  GObjectPtr<GCancellable> cancellable_;
  BusNameOwnership name_ownership_;
  BusNameWatch watcher_watch_;
};

}  // namespace qv::fw
