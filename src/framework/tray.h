#pragma once
// A tray icon: our own org.kde.StatusNotifierItem on the session bus, with its
// menu exported as com.canonical.dbusmenu. Activate is a left click (button
// up), SecondaryActivate a middle click, ContextMenu a right click. Both
// handlers run on the main thread, in the order the host's calls came, each
// after the call's answer has been queued; the bus connection writes it on
// its own thread, and the queued answers reach the bus before the
// application's process ends.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/app_handle.h"
#include "framework/events.h"
#include "framework/menu.h"

namespace qv::fw {

class TrayIcon;
using MenuEventHandler = std::function<void(const AppHandle&, const MenuEvent&)>;
using TrayIconEventHandler = std::function<void(const TrayIcon&, const TrayIconEvent&)>;

class TrayIcon {
 public:
  struct Impl;
  explicit TrayIcon(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  // None once the application has ended.
  std::optional<AppHandle> app_handle() const;

 private:
  std::shared_ptr<Impl> impl_;
};

class TrayIconBuilder {
 public:
  explicit TrayIconBuilder(std::string id) : id_(std::move(id)) {}
  TrayIconBuilder& menu(Menu menu);
  // Default on. On (with a menu) the item says ItemIsMenu, so hosts open the
  // menu on a left click; clicks they still report reach the handler.
  TrayIconBuilder& show_menu_on_left_click(bool on);
  TrayIconBuilder& on_menu_event(MenuEventHandler handler);
  TrayIconBuilder& on_tray_icon_event(TrayIconEventHandler handler);
  // The pixels are copied.
  TrayIconBuilder& icon(const RgbaImage& image);
  // Exports the item and its menu on the session bus and registers it with
  // the StatusNotifierWatcher (again whenever a watcher appears). Fails when
  // the session bus cannot be reached or the objects cannot be exported. The
  // application keeps the icon alive until it ends.
  std::expected<TrayIcon, std::string> build(const AppHandle& app) &&;

 private:
  std::string id_;
  std::optional<Menu> menu_;
  bool menu_on_left_click_ = true;
  MenuEventHandler on_menu_event_;
  TrayIconEventHandler on_tray_icon_event_;
  std::vector<std::uint8_t> icon_rgba_;
  std::uint32_t icon_width_ = 0, icon_height_ = 0;
};

}  // namespace qv::fw
