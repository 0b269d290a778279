#pragma once
// The shell's actions on its window "main". Each looks the window up afresh,
// makes a short fixed sequence of requests, ignores every failure and reports
// nothing. Callable from any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app_handle.h"
#include "framework/events.h"

namespace qv {

std::optional<fw::WebviewWindow> main_webview_window(const fw::AppHandle& app);
void show_main_window(const fw::AppHandle& app);
void show_startup_error(const fw::AppHandle& app, std::string_view title, std::string_view detail);
// While the failure page stands in for the runtime's page, the reload loads
// the runtime's page again (a hard one with `_qv_reload` set), since a script
// in the failure page would only reload that; otherwise it reloads by script.
void reload_main_webview(const fw::AppHandle& app, bool hard);
// bind_port makes the fallback address "http://127.0.0.1:<bind_port>/", used
// when the URL cannot be encoded. An address the window's engine would refuse
// without a word (fw::refused_page_address) shows the failure page instead.
void navigate_main_webview(const fw::AppHandle& app, std::string_view url, std::uint16_t bind_port);
// Logs the failure and shows the failure page in its place: the loading page
// loaded afresh, in its error state with the failure's texts. The window is
// neither shown nor focused.
void show_page_failure(const fw::AppHandle& app, const fw::PageFailure& failure);
// While the failure page stands in for the runtime's page: sends the window
// back to that page (a hard return with `_qv_reload` set) and gives true.
// Otherwise gives false and does nothing. Writes no reload record.
bool return_to_runtime_page(const fw::AppHandle& app, bool hard);

// The page scripts, exposed for tests.
std::string soft_reload_script();
std::string hard_reload_script();
std::string error_state_script(std::string_view title, std::string_view detail);
// fallback_url is used when the URL cannot be encoded.
std::string navigation_script(std::string_view url, std::string_view fallback_url);

}  // namespace qv
