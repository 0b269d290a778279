#include "framework/tray.h"

#include <gio/gio.h>

#include "framework/app_core.h"
#include "framework/dbus_menu_export.h"
#include "framework/gobject_ptr.h"
#include "framework/status_notifier_item.h"

namespace qv::fw {

namespace {

constexpr const char* kMenuPath = "/MenuBar";

// Runs deliver once every message queued on the bus so far has been written,
// the answer to the host's call among them. A handler may end the process
// (the quit item), and the host should still get its answer.
void after_flush(GDBusConnection* bus, std::function<void()> deliver) {
  auto pending = std::make_unique<std::function<void()>>(std::move(deliver));
  g_dbus_connection_flush(
      bus, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void()>> deliver(static_cast<std::function<void()>*>(data));
        g_dbus_connection_flush_finish(G_DBUS_CONNECTION(source), result, nullptr);
        (*deliver)();
      },
      pending.release());
}

}  // namespace

// Owned by the application (AppHandle::retain) from build until it ends. It
// holds the application only weakly: the application holds it.
struct TrayIcon::Impl : std::enable_shared_from_this<TrayIcon::Impl> {
  std::string id;
  std::weak_ptr<AppCore> core;
  GObjectPtr<GDBusConnection> bus;
  MenuEventHandler on_menu_event;
  TrayIconEventHandler on_tray_icon_event;
  std::unique_ptr<DbusMenuExport> menu;
  std::unique_ptr<StatusNotifierItem> item;

  void menu_clicked(const std::string& item_id) {
    after_flush(bus.get(), [weak = weak_from_this(), item_id] {
      auto tray = weak.lock();
      auto app = tray ? tray->core.lock() : nullptr;
      if (app && tray->on_menu_event) tray->on_menu_event(AppHandle(app), MenuEvent{item_id});
    });
  }

  void icon_clicked(MouseButton button, std::int32_t x, std::int32_t y) {
    after_flush(bus.get(), [weak = weak_from_this(), button, x, y] {
      if (auto tray = weak.lock()) tray->deliver_click(button, x, y);
    });
  }

  void deliver_click(MouseButton button, std::int32_t x, std::int32_t y) {
    if (!on_tray_icon_event) return;
    TrayIconEvent event;
    event.kind = TrayIconEventKind::Click;
    event.id = id;
    event.button = button;
    event.button_state = MouseButtonState::Up;
    event.x = x;
    event.y = y;
    on_tray_icon_event(TrayIcon(shared_from_this()), event);
  }
};

const std::string& TrayIcon::id() const { return impl_->id; }

AppHandle TrayIcon::app_handle() const { return AppHandle(impl_->core.lock()); }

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

  g_autoptr(GError) error = nullptr;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus) return std::unexpected(std::string("failed to connect to the session bus: ") + error->message);

  auto impl = std::make_shared<TrayIcon::Impl>();
  impl->id = id_;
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
  return TrayIcon(std::move(impl));
}

}  // namespace qv::fw
