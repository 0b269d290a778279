#include "framework/tray.h"

#include <gio/gio.h>

#include "framework/app_core.h"
#include "framework/dbus_menu_export.h"
#include "framework/gobject_ptr.h"
#include "framework/status_notifier_item.h"

namespace qv::fw {

namespace {

constexpr const char* kMenuPath = "/MenuBar";

// How long the end of the process waits for the bus to answer the Ping that
// follows the queued answers.
constexpr int kQueuedAnswersPingTimeoutMs = 2000;

// The bus answers a call on this connection only after it has read every
// message the connection queued before that call, so one round trip brings
// the answers the hosts wait for (the quit item's among them) to the bus
// before the process ends. Not g_dbus_connection_flush: its wait takes a
// thread of GLib's task pool and so does the stream flush it waits for, so
// enough flushes at once wait on each other.
void ping_bus_after_queued_answers(GDBusConnection* bus) {
  GVariantPtr reply(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, kQueuedAnswersPingTimeoutMs, nullptr, nullptr));
}

}  // namespace

// Owned by the application (AppHandle::retain) from build until it ends. It
// holds the application only weakly: the application holds it.
struct TrayIcon::Impl : std::enable_shared_from_this<TrayIcon::Impl> {
  std::weak_ptr<AppCore> core;
  GObjectPtr<GDBusConnection> bus;
  MenuEventHandler on_menu_event;
  TrayIconEventHandler on_tray_icon_event;
  std::unique_ptr<DbusMenuExport> menu;
  std::unique_ptr<StatusNotifierItem> item;

  // Both run on the main thread, once the answer to the host's call is queued.
  void menu_clicked(const std::string& item_id) {
    auto app = core.lock();
    if (app && on_menu_event) on_menu_event(AppHandle(app), MenuEvent{item_id});
  }

  void icon_clicked(MouseButton button, std::int32_t x, std::int32_t y) {
    if (core.expired() || !on_tray_icon_event) return;
    on_tray_icon_event(TrayIcon(shared_from_this()), TrayIconEvent{.button = button, .x = x, .y = y});
  }
};

std::optional<AppHandle> TrayIcon::app_handle() const {
  auto core = impl_->core.lock();
  if (!core) return std::nullopt;
  return AppHandle(std::move(core));
}

TrayIconBuilder& TrayIconBuilder::menu(Menu menu) {
  menu_ = std::move(menu);
  return *this;
}

TrayIconBuilder& TrayIconBuilder::show_menu_on_left_click(bool on) {
  menu_on_left_click_ = on;
  return *this;
}

TrayIconBuilder& TrayIconBuilder::on_menu_event(MenuEventHandler handler) {
  on_menu_event_ = std::move(handler);
  return *this;
}

TrayIconBuilder& TrayIconBuilder::on_tray_icon_event(TrayIconEventHandler handler) {
  on_tray_icon_event_ = std::move(handler);
  return *this;
}

TrayIconBuilder& TrayIconBuilder::icon(const RgbaImage& image) {
  icon_rgba_.assign(image.rgba.begin(), image.rgba.end());
  icon_width_ = image.width;
  icon_height_ = image.height;
  return *this;
}

std::expected<TrayIcon, std::string> TrayIconBuilder::build(const AppHandle& app) && {
  if (!icon_rgba_.empty() && icon_rgba_.size() != std::size_t{icon_width_} * icon_height_ * 4)
    return std::unexpected("the tray icon image is not " + std::to_string(icon_width_) + "x" +
                           std::to_string(icon_height_) + " RGBA pixels");

  GErrorPtr error;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, out(error)));
  if (!bus) return std::unexpected(std::string("failed to connect to the session bus: ") + error->message);

  auto impl = std::make_shared<TrayIcon::Impl>();
  impl->core = app.core();
  impl->bus = std::move(bus);
  impl->on_menu_event = std::move(on_menu_event_);
  impl->on_tray_icon_event = std::move(on_tray_icon_event_);

  StatusNotifierItemProperties properties;
  properties.id = id_;
  properties.item_is_menu = menu_.has_value() && menu_on_left_click_;
  if (menu_) {
    std::weak_ptr<TrayIcon::Impl> weak = impl;
    impl->menu = std::make_unique<DbusMenuExport>(kMenuPath, *menu_, [weak](const std::string& item_id) {
      if (auto tray = weak.lock()) tray->menu_clicked(item_id);
    });
    properties.menu_path = kMenuPath;
  }
  if (!icon_rgba_.empty()) {
    properties.icon_width = static_cast<std::int32_t>(icon_width_);
    properties.icon_height = static_cast<std::int32_t>(icon_height_);
    properties.icon_argb = rgba_to_network_argb(icon_rgba_);
  }

  // Method calls are dispatched in the thread-default main context current
  // here; the framework builds trays on the main thread, so the handlers run
  // there.
  std::weak_ptr<TrayIcon::Impl> weak = impl;
  auto item = StatusNotifierItem::export_on(
      impl->bus.get(), std::move(properties), [weak](MouseButton button, std::int32_t x, std::int32_t y) {
        if (auto tray = weak.lock()) tray->icon_clicked(button, x, y);
      });
  if (!item) return std::unexpected(item.error());
  impl->item = std::move(*item);

  app.retain(impl);
  app.core()->add_end_step([weak = std::weak_ptr<TrayIcon::Impl>(impl)] {
    if (auto tray = weak.lock()) ping_bus_after_queued_answers(tray->bus.get());
  });
  return TrayIcon(std::move(impl));
}

}  // namespace qv::fw
