#include "shared/window_actions.h"

#include <string>

#include "context/app_context.h"
#include "shared/log_writer.h"

namespace qv {

namespace {

// Texts reach the page only as JSON string literals, which are also valid
// string literals of the page's script language.
std::string json_or(std::string_view text, std::string_view fallback) {
  if (auto literal = json_string_literal(text)) return *std::move(literal);
  if (auto literal = json_string_literal(fallback)) return *std::move(literal);
  return "\"\"";
}

constexpr std::string_view kTitleFallback = "Quorvale 启动失败";
constexpr std::string_view kDetailFallback = "请检查日志";
constexpr std::string_view kErrorScriptIndent = "             ";  // 13 blanks

}  // namespace

std::string soft_reload_script() {
  return "if (typeof window.__qvDesktopReload === 'function') { window.__qvDesktopReload(); } else { "
         "window.location.reload(); }";
}

std::string hard_reload_script() {
  return "if (typeof window.__qvDesktopHardReload === 'function') { window.__qvDesktopHardReload(); } else { "
         "const url = new URL(window.location.href); url.searchParams.set('_qv_reload', String(Date.now())); "
         "window.location.replace(url.toString()); }";
}

std::string error_state_script(std::string_view title, std::string_view detail) {
  const std::string title_json = json_or(title, kTitleFallback);
  const std::string detail_json = json_or(detail, kDetailFallback);
  std::string script = "document.getElementById('shell-loading')?.classList.add('shell-error');\n";
  script += kErrorScriptIndent;
  script += "const titleEl = document.getElementById('startup-status');\n";
  script += kErrorScriptIndent;
  script += "if (titleEl) titleEl.textContent = " + title_json + ";\n";
  script += kErrorScriptIndent;
  script += "const detailEl = document.getElementById('startup-detail');\n";
  script += kErrorScriptIndent;
  script += "if (detailEl) detailEl.textContent = " + detail_json + ";";
  return script;
}

std::string navigation_script(std::string_view url, std::string_view fallback_url) {
  std::string url_json;
  if (auto literal = json_string_literal(url)) {
    url_json = *std::move(literal);
  } else {
    url_json = json_or(fallback_url, "/");
  }
  return "window.location.replace(" + url_json + ");";
}

std::optional<fw::WebviewWindow> main_webview_window(const fw::AppHandle& app) {
  return app.get_webview_window(kMainWindowLabel);
}

void show_main_window(const fw::AppHandle& app) {
  auto window = main_webview_window(app);
  if (!window) return;
  (void)window->show();
  (void)window->unminimize();
  (void)window->set_focus();
}

void show_startup_error(const fw::AppHandle& app, std::string_view title, std::string_view detail) {
  auto window = main_webview_window(app);
  if (!window) return;
  (void)window->show();
  (void)window->eval(error_state_script(title, detail));
  (void)window->set_focus();
}

void reload_main_webview(const fw::AppHandle& app, bool hard) {
  auto window = main_webview_window(app);
  if (!window) return;
  (void)window->show();
  (void)window->eval(hard ? hard_reload_script() : soft_reload_script());
  (void)window->set_focus();
  log_event(app, hard ? log_events::window_hard_reload : log_events::window_reload, {{"source", "tray_menu"}});
}

void navigate_main_webview(const fw::AppHandle& app, std::string_view url, std::uint16_t bind_port) {
  auto window = main_webview_window(app);
  if (!window) return;
  (void)window->show();
  const std::string fallback = "http://127.0.0.1:" + std::to_string(bind_port) + "/";
  (void)window->eval(navigation_script(url, fallback));
  (void)window->set_focus();
}

}  // namespace qv
