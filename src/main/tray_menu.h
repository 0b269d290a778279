#pragma once
#include <expected>
#include <string>

#include "framework/app_handle.h"
#include "framework/events.h"
#include "framework/tray.h"

namespace qv {

// Builds the six-row tray menu and the tray icon "quorvale-desktop-tray".
std::expected<void, std::string> build_tray(const fw::AppHandle& app);

void on_menu_event(const fw::AppHandle& app, const fw::MenuEvent& event);
void on_tray_icon_event(const fw::TrayIcon& tray, const fw::TrayIconEvent& event);

}  // namespace qv
