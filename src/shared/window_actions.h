#pragma once
// The shell's actions on its window "main". Each looks the window up afresh,
// makes a short fixed sequence of requests, ignores every failure and reports
// nothing. Callable from any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app_handle.h"

namespace qv {

std::optional<fw::WebviewWindow> main_webview_window(const fw::AppHandle& app);
void show_main_window(const fw::AppHandle& app);
void show_startup_error(const fw::AppHandle& app, std::string_view title, std::string_view detail);
void reload_main_webview(const fw::AppHandle& app, bool hard);
// bind_port makes the fallback address "http://127.0.0.1:<bind_port>/", used
// when the URL cannot be encoded.
void navigate_main_webview(const fw::AppHandle& app, std::string_view url, std::uint16_t bind_port);

// The page scripts, exposed for tests.
std::string soft_reload_script();
std::string hard_reload_script();
std::string error_state_script(std::string_view title, std::string_view detail);
// fallback_url is used when the URL cannot be encoded.
std::string navigation_script(std::string_view url, std::string_view fallback_url);

}  // namespace qv
