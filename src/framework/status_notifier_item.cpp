/*
 * Publishes a tray icon as a StatusNotifierItem object on a D-Bus connection. export_on registers
 * the object at a fixed path, asks for a per-process well-known name and watches for the watcher's
 * name. Each of those bus callbacks updates name_state_ or watcher_present_ and calls
 * register_with_watcher, which announces the item once the watcher is there and the name request
 * has an answer. Property reads are answered from the stored properties, and clicks reach
 * on_click_ as a MouseButton with coordinates.
 */
#include "framework/status_notifier_item.h"

#include <unistd.h>

namespace qv::fw {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";

// The interface that GDBus serves at kItemPath. GDBus checks incoming calls and property reads
// against it before the vtable callbacks run, so those callbacks can rely on its argument types.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Activate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/>
      <arg name="orientation" type="s" direction="in"/>
    </method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus">
      <arg name="status" type="s"/>
    </signal>
  </interface>
</node>)xml";

// An empty a(iiay), the form the protocol uses for "no pixmap".
GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// `argb` must already be in network-order ARGB (see rgba_to_network_argb) and hold width×height×4
// bytes. An empty vector gives no pixmap at all rather than a zero-sized one.
// g_variant_new_fixed_array copies the bytes, so the vector need not outlive the result.
GVariant* pixmaps(std::int32_t width, std::int32_t height, const std::vector<std::uint8_t>& argb) {
  if (argb.empty()) return empty_pixmaps();
  GVariant* data = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
  GVariant* pixmap = g_variant_new("(ii@ay)", width, height, data);
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), &pixmap, 1);
}

// The registration's outcome is not ours to act on: a watcher that refuses
// us is simply one that shows no icon. The item may be gone by now, so the
// callback touches nothing of it.
void on_registered(GObject* source, GAsyncResult* result, gpointer) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  // Cancellation comes from the destructor and is not worth logging; any other failure leaves
  // `error` set, so its message can be read.
  if (!reply && !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
    g_debug("StatusNotifierWatcher refused the tray icon: %s", error->message);
}

}  // namespace

// Reorders each RGBA pixel to A,R,G,B: {0x10,0x20,0x30,0xFF} becomes {0xFF,0x10,0x20,0x30}.
// Trailing bytes short of a whole pixel are dropped. For 10 bytes the result has 8, and the loop
// stops after i=4 because 11 < 10 fails.
std::vector<std::uint8_t> rgba_to_network_argb(const std::vector<std::uint8_t>& rgba) {
  std::vector<std::uint8_t> argb(rgba.size() / 4 * 4);
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    argb[i] = rgba[i + 3];
    argb[i + 1] = rgba[i];
    argb[i + 2] = rgba[i + 1];
    argb[i + 3] = rgba[i + 2];
  }
  return argb;
}

// Takes its own reference on the connection, so the caller's may be dropped. `cancellable_` is the
// one the destructor cancels to end a pending watcher call.
StatusNotifierItem::StatusNotifierItem(Key, GDBusConnection* connection, StatusNotifierItemProperties properties,
                                       ClickHandler on_click)
    : connection_(G_DBUS_CONNECTION(g_object_ref(connection))),
      properties_(std::move(properties)),
      on_click_(std::move(on_click)),
      // One item per process; the trailing number is the item's instance.
      well_known_name_("org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1"),
      cancellable_(g_cancellable_new()) {}

// The steps run in order: the interface is parsed before the object can be registered, and the
// object is registered before the name is asked for, so a watcher reaching that name finds the
// object. On any early return the unique_ptr destroys the half-built item. Once the name and watch
// are set up, their callbacks get item.get() and arrive later from the main loop; the heap address
// stays the same after the item is returned.
std::expected<std::unique_ptr<StatusNotifierItem>, std::string> StatusNotifierItem::export_on(
    GDBusConnection* connection, StatusNotifierItemProperties properties, ClickHandler on_click) {
  auto item = std::make_unique<StatusNotifierItem>(Key{}, connection, std::move(properties), std::move(on_click));

  g_autoptr(GError) error = nullptr;
  item->node_info_.reset(g_dbus_node_info_new_for_xml(kIntrospection, &error));
  if (!item->node_info_) return std::unexpected(std::string("tray icon interface: ") + error->message);

  // No set_property handler: every property is read-only.
  static const GDBusInterfaceVTable vtable = {on_method_call, on_get_property, nullptr, {}};
  item->registration_id_ = g_dbus_connection_register_object(
      connection, kItemPath, g_dbus_node_info_lookup_interface(item->node_info_.get(), kItemInterface), &vtable,
      item.get(), nullptr, &error);
  if (item->registration_id_ == 0)
    return std::unexpected(std::string("failed to export the tray icon on the session bus: ") + error->message);

  // DO_NOT_QUEUE: if another owner holds the name, on_name_lost runs at once instead of waiting in
  // line, and the unique name is used.
  item->name_ownership_ = BusNameOwnership(g_bus_own_name_on_connection(
      connection, item->well_known_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, on_name_acquired,
      on_name_lost, item.get(), nullptr));
  item->watcher_watch_ = BusNameWatch(g_bus_watch_name_on_connection(
      connection, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher_appeared, on_watcher_vanished,
      item.get(), nullptr));
  return item;
}

// Cancel first, so that a pending registration reply sees G_IO_ERROR_CANCELLED. Then drop the
// watch and the name, so that no callback reaches `this`, and only then remove the object.
StatusNotifierItem::~StatusNotifierItem() {
  g_cancellable_cancel(cancellable_.get());
  watcher_watch_.reset();
  name_ownership_.reset();
  if (registration_id_ != 0) g_dbus_connection_unregister_object(connection_.get(), registration_id_);
}

void StatusNotifierItem::on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                        const gchar* method, GVariant* parameters,
                                        GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  const std::string_view name(method);
  // Reply first: the handler may block the main thread for seconds (an exit
  // clean-up) and the host should not wait on it.
  if (name == "Scroll") {
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  MouseButton button;
  if (name == "Activate") {
    button = MouseButton::Left;
  } else if (name == "SecondaryActivate") {
    button = MouseButton::Middle;
  } else if (name == "ContextMenu") {
    button = MouseButton::Right;
  } else {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                          "no method %s", method);
    return;
  }
  gint32 x = 0, y = 0;
  // Safe without checks: GDBus has already matched the arguments to the introspected (ii).
  g_variant_get(parameters, "(ii)", &x, &y);
  g_dbus_method_invocation_return_value(invocation, nullptr);
  // No handler means the click is acknowledged and ignored.
  if (self->on_click_) self->on_click_(button, x, y);
}

GVariant* StatusNotifierItem::on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                              const gchar* property, GError** error, gpointer data) {
  // property_value returns a new floating variant that GDBus takes over; a null result becomes an
  // UnknownProperty error.
  GVariant* value = static_cast<StatusNotifierItem*>(data)->property_value(property);
  if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return value;
}

GVariant* StatusNotifierItem::property_value(std::string_view name) const {
  const auto& p = properties_;
  // Category, Status and WindowId are fixed. All icon names are empty, so a host has only the
  // pixmap to draw from.
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string(p.id.c_str());
  if (name == "Title") return g_variant_new_string(p.title.c_str());
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  if (name == "IconThemePath" || name == "IconName" || name == "OverlayIconName" || name == "AttentionIconName" ||
      name == "AttentionMovieName")
    return g_variant_new_string("");
  if (name == "IconPixmap") return pixmaps(p.icon_width, p.icon_height, p.icon_argb);
  if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return empty_pixmaps();
  // The protocol's tooltip is (icon name, pixmaps, title, description); the stored tooltip goes in
  // the title slot and the other slots stay empty.
  if (name == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), p.tooltip.c_str(), "");
  if (name == "ItemIsMenu") return g_variant_new_boolean(p.item_is_menu);
  // menu_path must be a valid D-Bus object path, which g_variant_new_object_path requires.
  if (name == "Menu") return g_variant_new_object_path(p.menu_path.c_str());
  return nullptr;
}

void StatusNotifierItem::register_with_watcher() {
  // Both conditions must hold. If the watcher appears while the name is still Pending, nothing is
  // sent, and on_name_acquired or on_name_lost sends it later. After the watcher restarts,
  // on_watcher_appeared sends it again.
  if (!watcher_present_ || name_state_ == NameState::Pending) return;
  // Without our well-known name the unique name serves: the object path is
  // the standard one, so a watcher finds the item either way.
  const char* service = name_state_ == NameState::Owned ? well_known_name_.c_str()
                                                        : g_dbus_connection_get_unique_name(connection_.get());
  // The unique name is null on a connection that is not to a message bus; then no registration is
  // sent.
  if (!service) return;
  g_dbus_connection_call(connection_.get(), kWatcherName, kWatcherPath, kWatcherInterface,
                         "RegisterStatusNotifierItem", g_variant_new("(s)", service), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, cancellable_.get(), on_registered, nullptr);
}

void StatusNotifierItem::on_name_acquired(GDBusConnection*, const gchar*, gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  self->name_state_ = NameState::Owned;
  self->register_with_watcher();
}

void StatusNotifierItem::on_name_lost(GDBusConnection*, const gchar*, gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  // Only a first answer of "lost" registers here, under the unique name. Losing a name that was
  // owned changes the state but sends nothing.
  const bool was_pending = self->name_state_ == NameState::Pending;
  self->name_state_ = NameState::Unowned;
  if (was_pending) self->register_with_watcher();
}

void StatusNotifierItem::on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  self->watcher_present_ = true;
  self->register_with_watcher();
}

void StatusNotifierItem::on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
  // Nothing is sent; the watcher's next appearance registers the item again through
  // on_watcher_appeared.
  static_cast<StatusNotifierItem*>(data)->watcher_present_ = false;
}

}  // namespace qv::fw
