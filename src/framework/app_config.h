#pragma once
// The framework's representation of the application context: everything the
// application is built from, fixed when the program is built.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "framework/asset_table.h"
#include "framework/semver.h"

namespace qv::fw {

// 8-bit straight-alpha RGBA, rows top to bottom, pixels left to right.
struct RgbaImage {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Carried and not applied, as GTK has no use for them: maximizable,
// minimizable, shadow, transparent, content_protected, drag_drop_enabled,
// allow_link_preview, zoom_hotkeys_enabled, browser_extensions_enabled,
// hidden_title, accept_first_mouse and disable_input_accessory_view.
struct WindowSettings {
  std::string label;
  std::string url;  // application-relative path served from the asset table
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width, min_height, max_width, max_height, x, y;
  bool center = false;
  bool create = true;
  bool visible = true, focus = true, focusable = true;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool decorations = true, shadow = true;
  bool transparent = false, fullscreen = false, maximized = false;
  bool always_on_top = false, always_on_bottom = false, skip_taskbar = false;
  bool visible_on_all_workspaces = false, content_protected = false;
  bool drag_drop_enabled = true, allow_link_preview = true;
  bool zoom_hotkeys_enabled = false, incognito = false, javascript_disabled = false;
  bool browser_extensions_enabled = false, hidden_title = false;
  bool accept_first_mouse = false, disable_input_accessory_view = false;
};

// frontend_dir, bundle_icons and content_security_policy are carried and not
// applied: the assets come compiled in and the desktop entry names the icons.
struct AppSettings {
  std::string product_name;
  std::string version;  // the text form; PackageMetadata holds the parsed one
  std::string identifier;
  std::vector<WindowSettings> windows;
  std::string frontend_dir;
  std::vector<std::string> bundle_icons;
  std::optional<std::string> content_security_policy;  // none
};

// Only the version is used (it names the unpacked runtime's folder); the
// other fields are carried and not applied.
struct PackageMetadata {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// A plugin's permission definitions, as the framework ships them. Pages get
// no native bridge here, so these only describe what could be granted.
struct PermissionManifest {
  std::vector<std::string> permissions;  // "allow-…" / "deny-…" identifiers
  std::map<std::string, std::vector<std::string>> permission_sets;  // has "default"
};

// Capability grants: empty in this program, so every page command is refused.
struct ResolvedGrants {
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  bool empty() const { return allowed_commands.empty() && denied_commands.empty(); }
};

struct AppContext {
  AppSettings settings;
  PackageMetadata package;
  std::optional<RgbaImage> window_icon;
  std::map<std::string, PermissionManifest> permission_manifests;
  ResolvedGrants resolved_grants;
  AssetTable assets;
};

}  // namespace qv::fw
