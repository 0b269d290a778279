#include "shared/window_actions.h"

#include <chrono>
#include <string>

#include "context/app_context.h"
#include "framework/page_address.h"
#include "shared/log_writer.h"
#include "shared/main_page.h"
#include "shared/page_failure_texts.h"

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

void log_page_failure(const fw::AppHandle& app, const fw::PageFailure& failure) {
  const std::string reason(page_failure_reason(failure.kind));
  if (is_process_failure(failure.kind)) {
    log_event(app, log_events::window_web_process_ended, {{"url", failure.uri}, {"reason", reason}});
  } else {
    log_event(app, log_events::window_page_load_failed,
              {{"url", failure.uri}, {"reason", reason}, {"error", failure.message}});
  }
}

// The failure page's requests, between the callers' show and focus.
void present_page_failure(const fw::AppHandle& app, const fw::WebviewWindow& window, const fw::PageFailure& failure) {
  log_page_failure(app, failure);
  main_page(app)->failure_shown();
  const PageFailureTexts texts = page_failure_texts(failure);
  // The script waits in the framework until the fresh page has loaded.
  (void)window.load_start_page();
  (void)window.eval(error_state_script(texts.title, texts.detail));
}

// Sends the window to `url` by the navigation script, unless its engine would
// refuse the address: such a script does nothing at all, leaving the page
// that ran it up for good.
void send_window_to(const fw::AppHandle& app, const fw::WebviewWindow& window, std::string_view url,
                    std::string_view fallback) {
  const bool encodable = json_string_literal(url).has_value();
  const std::string target(encodable ? url : fallback);
  if (auto refused = fw::refused_page_address(target)) {
    present_page_failure(app, window, *refused);
    return;
  }
  (void)window.eval(navigation_script(url, fallback));
}

std::string fallback_address(std::uint16_t bind_port) { return "http://127.0.0.1:" + std::to_string(bind_port) + "/"; }

std::uint64_t epoch_milliseconds() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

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
  if (!return_to_runtime_page(app, hard)) (void)window->eval(hard ? hard_reload_script() : soft_reload_script());
  (void)window->set_focus();
  log_event(app, hard ? log_events::window_hard_reload : log_events::window_reload, {{"source", "tray_menu"}});
}

void navigate_main_webview(const fw::AppHandle& app, std::string_view url, std::uint16_t bind_port) {
  auto window = main_webview_window(app);
  if (!window) return;
  (void)window->show();
  const std::string fallback = fallback_address(bind_port);
  main_page(app)->sent_to(json_string_literal(url) ? std::string(url) : fallback);
  send_window_to(app, *window, url, fallback);
  (void)window->set_focus();
}

void show_page_failure(const fw::AppHandle& app, const fw::PageFailure& failure) {
  auto window = main_webview_window(app);
  if (!window) return;
  // A page that fails or a process that ends while the window is hidden
  // does not bring it forward: the failure page waits there for the user.
  present_page_failure(app, *window, failure);
}

bool return_to_runtime_page(const fw::AppHandle& app, bool hard) {
  auto window = main_webview_window(app);
  if (!window) return false;
  auto target = main_page(app)->take_reload_target();
  if (!target) return false;
  const std::string url = hard ? with_reload_parameter(*target, epoch_milliseconds()) : *target;
  // The target was recorded as valid text, so no fallback is ever used.
  send_window_to(app, *window, url, *target);
  return true;
}

}  // namespace qv
