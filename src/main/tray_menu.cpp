#include "main/tray_menu.h"

#include "framework/menu.h"
#include "framework/open_uri.h"
#include "main/exit_cleanup.h"
#include "shared/shell_state.h"
#include "shared/window_actions.h"
#include "runtime/runtime_urls.h"

namespace qv {

namespace {

constexpr std::string_view kTrayId = "quorvale-desktop-tray";

// The runtime's address on its configured port, whether or not the runtime
// runs or is ready.
void open_in_browser(const ShellState& state) { fw::open_with_default_handler(default_runtime_url(state.bind_port)); }

void quit(const fw::AppHandle& app, ShellState& state) {
  // The exit event may have run the clean-up already; it runs once.
  if (run_exit_cleanup(app, state, ExitRoad::QuitItem)) app.exit(0);
}

}  // namespace

std::expected<void, std::string> build_tray(const fw::AppHandle& app) {
  auto menu = fw::MenuBuilder()
                  .text("show", "显示主窗口")
                  .text("reload", "重新加载界面")
                  .text("hard_reload", "强制刷新界面")
                  .text("browser", "在浏览器中打开")
                  .separator()
                  .text("quit", "退出 Quorvale")
                  .build();
  if (!menu) return std::unexpected(menu.error());

  fw::TrayIconBuilder tray{std::string(kTrayId)};
  tray.menu(std::move(*menu))
      .show_menu_on_left_click(false)
      .on_menu_event(on_menu_event)
      .on_tray_icon_event(on_tray_icon_event);
  if (auto icon = app.default_window_icon()) tray.icon(*icon);
  // The application keeps the icon; the shell holds no handle of it.
  auto built = std::move(tray).build(app);
  if (!built) return std::unexpected(built.error());
  return {};
}

void on_menu_event(const fw::AppHandle& app, const fw::MenuEvent& event) {
  // Before set-up has registered the state only the window items work.
  const auto state = app.state<ShellState>();
  if (event.id == "show") {
    show_main_window(app);
  } else if (event.id == "reload") {
    reload_main_webview(app, false);
  } else if (event.id == "hard_reload") {
    reload_main_webview(app, true);
  } else if (event.id == "browser" && state) {
    open_in_browser(*state);
  } else if (event.id == "quit" && state) {
    quit(app, *state);
  }
}

void on_tray_icon_event(const fw::TrayIcon& tray, const fw::TrayIconEvent& event) {
  // Every event is a released click (see fw::TrayIconEvent).
  if (event.button == fw::MouseButton::Left) {
    if (auto app = tray.app_handle()) show_main_window(*app);
  }
}

}  // namespace qv
