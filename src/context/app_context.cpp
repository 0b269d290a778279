/*
 * Builds the compiled-in application context the framework starts from: product and window
 * settings, package metadata, the window icon, the core plugins' permission manifests and the
 * asset table passed in by the caller. The manifests are expanded at run time from a compact table
 * of space-separated command names into "allow-" and "deny-" identifiers plus a "default" set per
 * plugin. Grants are left empty, so the manifests only describe what could be granted and no page
 * command is allowed.
 */
#include "context/app_context.h"

#include <string_view>
#include <utility>

#include "context/embedded_assets.h"

#ifndef QV_VERSION
#error "QV_VERSION must give the program's version (set in CMakeLists.txt)"
#endif

namespace qv {
namespace {

constexpr std::string_view kProductName = "Quorvale";
// QV_VERSION must expand to a string literal; the #error above stops the build when it is not
// defined at all.
constexpr std::string_view kVersion = QV_VERSION;

// The framework's core plugins and their commands. Each command yields an
// "allow-" and a "deny-" permission; a plugin's "default" set allows the
// commands of its first list. The command lists are space-separated.
struct CoreManifest {
  // Becomes the key of the manifest map, e.g. "core:window", and must differ from "core" and from
  // every other entry.
  std::string_view id;
  std::string_view default_commands;
  std::string_view other_commands;
};

// Worked example: "core:event" has four default commands and no others, so its manifest holds
// eight identifiers (allow-listen, deny-listen, … allow-emit-to, deny-emit-to) and its default set
// holds the four "allow-" ones.
constexpr CoreManifest kCoreManifests[] = {
    {"core:app",
     "version name identifier framework-version default-window-icon bundle-type",
     "app-show app-hide fetch-data-store-identifiers remove-data-store set-app-theme set-dock-visibility "
     "register-listener remove-listener"},
    {"core:event", "listen unlisten emit emit-to", ""},
    {"core:image", "new from-bytes from-path rgba size", ""},
    {"core:menu",
     "new append prepend insert remove remove-at items get popup create-default set-as-app-menu "
     "set-as-window-menu text set-text is-enabled set-enabled set-accelerator set-as-windows-menu "
     "set-as-help-menu is-checked set-checked set-icon",
     ""},
    {"core:path", "resolve-directory resolve normalize join dirname extname basename is-absolute", ""},
    {"core:resources", "close", ""},
    {"core:tray",
     "new get-by-id remove-by-id set-icon set-menu set-tooltip set-title set-visible set-temp-dir-path "
     "set-icon-as-template set-show-menu-on-left-click",
     ""},
    {"core:webview", "get-all-webviews webview-position webview-size internal-toggle-devtools",
     "create-webview create-webview-window webview-close set-webview-size set-webview-position "
     "set-webview-focus set-webview-zoom webview-hide webview-show print reparent clear-all-browsing-data "
     "set-webview-background-color set-webview-auto-resize"},
    {"core:window",
     "get-all-windows scale-factor inner-position outer-position inner-size outer-size is-fullscreen "
     "is-minimized is-maximized is-focused is-decorated is-resizable is-maximizable is-minimizable "
     "is-closable is-visible is-enabled title current-monitor primary-monitor monitor-from-point "
     "available-monitors cursor-position theme is-always-on-top internal-toggle-maximize",
     "create center request-user-attention set-enabled set-resizable set-maximizable set-minimizable "
     "set-closable set-title maximize unmaximize minimize unminimize show hide close destroy "
     "set-decorations set-shadow set-effects set-always-on-top set-always-on-bottom "
     "set-content-protected set-size set-min-size set-max-size set-size-constraints set-position "
     "set-fullscreen set-simple-fullscreen set-focus set-focusable set-skip-taskbar set-cursor-grab "
     "set-cursor-visible set-cursor-icon set-cursor-position set-ignore-cursor-events start-dragging "
     "start-resize-dragging set-progress-bar set-badge-count set-overlay-icon set-badge-label set-icon "
     "set-visible-on-all-workspaces set-title-bar-style set-theme toggle-maximize set-background-color"},
};

// Splits on single spaces and skips empty words, so doubled, leading or trailing spaces are
// harmless: "a  b " visits "a", then an empty word that is skipped, then "b".
template <typename Visit>
void for_each_word(std::string_view words, Visit visit) {
  while (!words.empty()) {
    const auto end = words.find(' ');
    const auto word = words.substr(0, end);
    if (!word.empty()) visit(word);
    // The break is needed: with end equal to npos, end + 1 wraps to 0, so remove_prefix would
    // remove nothing and the loop would never end.
    if (end == std::string_view::npos) break;
    words.remove_prefix(end + 1);
  }
}

fw::PermissionManifest core_plugin_manifest(const CoreManifest& source) {
  fw::PermissionManifest manifest;
  // operator[] creates the "default" set even for a plugin with no default commands, so each
  // plugin manifest has one.
  auto& default_set = manifest.permission_sets["default"];
  // Identifiers are appended in table order, "allow-" before "deny-" for each command; only the
  // "allow-" one joins the default set, copied there before it is moved into the list.
  const auto add = [&](std::string_view command, bool in_default) {
    std::string allow = "allow-" + std::string(command);
    if (in_default) default_set.push_back(allow);
    manifest.permissions.push_back(std::move(allow));
    manifest.permissions.push_back("deny-" + std::string(command));
  };
  for_each_word(source.default_commands, [&](std::string_view command) { add(command, true); });
  for_each_word(source.other_commands, [&](std::string_view command) { add(command, false); });
  return manifest;
}

std::map<std::string, fw::PermissionManifest> core_permission_manifests() {
  std::map<std::string, fw::PermissionManifest> manifests;
  // "core" itself defines no permission; its default set gathers the
  // plugins' default sets.
  manifests["core"].permission_sets["default"] = {
      "core:path:default", "core:event:default",     "core:window:default",
      "core:webview:default", "core:app:default",    "core:image:default",
      "core:resources:default", "core:menu:default", "core:tray:default",
  };
  // emplace does not overwrite an existing key, so this relies on every id in the table being
  // unique and none being "core".
  for (const auto& source : kCoreManifests) {
    manifests.emplace(std::string(source.id), core_plugin_manifest(source));
  }
  return manifests;
}

fw::WindowSettings main_window_settings() {
  // Every key is spelled out, defaults included, so the window does not
  // change when the framework's defaults do.
  return fw::WindowSettings{
      .label = kMainWindowLabel,
      .url = "index.html",
      .title = std::string(kProductName),
      .width = 1360,
      .height = 920,
      .min_width = 1120,
      .min_height = 760,
      .max_width = std::nullopt,
      .max_height = std::nullopt,
      .x = std::nullopt,
      .y = std::nullopt,
      .center = true,
      .create = true,
      .visible = true,
      .focus = true,
      .focusable = true,
      .resizable = true,
      .maximizable = true,
      .minimizable = true,
      .closable = true,
      .decorations = true,
      .shadow = true,
      .transparent = false,
      .fullscreen = false,
      .maximized = false,
      .always_on_top = false,
      .always_on_bottom = false,
      .skip_taskbar = false,
      .visible_on_all_workspaces = false,
      .content_protected = false,
      .drag_drop_enabled = true,
      .allow_link_preview = true,
      .zoom_hotkeys_enabled = false,
      .incognito = false,
      .javascript_disabled = false,
      .browser_extensions_enabled = false,
      .hidden_title = false,
      .accept_first_mouse = false,
      .disable_input_accessory_view = false,
  };
}

}  // namespace

// Fills each part of the context in turn; the asset table is moved in last, leaving the caller's
// table moved-from.
fw::AppContext build_app_context(fw::AssetTable assets) {
  fw::AppContext context;

  auto& settings = context.settings;
  settings.product_name = kProductName;
  settings.version = kVersion;
  settings.identifier = kAppIdentifier;
  settings.windows.push_back(main_window_settings());
  settings.frontend_dir = "../shell";
  // These paths are carried and not applied, so none of them needs to exist at run time.
  settings.bundle_icons = {"icons/icon.ico", "icons/icon.icns", "../icons/icon.png"};
  settings.content_security_policy = std::nullopt;

  auto& package = context.package;
  package.name = kProductName;
  // The version is a constant known to be valid, so a failed parse is a
  // build fault: value() ends the process then.
  package.version = fw::SemVer::parse(kVersion).value();
  package.authors = kProductName;
  package.description = "Quorvale Desktop Shell for the localhost web client";
  package.package_name = "quorvale-client-desktop-shell";

  // Refers to the constant pixels; nothing is copied.
  context.window_icon = fw::RgbaImage{.rgba = kWindowIconRgba, .width = 16, .height = 16};

  // Rebuilt on every call from the constant table; nothing is cached between calls.
  context.permission_manifests = core_permission_manifests();
  // Empty grants mean every page command is refused.
  context.resolved_grants = {};
  context.assets = std::move(assets);
  return context;
}

}  // namespace qv
