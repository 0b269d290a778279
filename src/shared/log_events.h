#pragma once
// Every record the shell writes, declared once: event, level, message, line.
#include <cstdint>
#include <string_view>

namespace qv {

enum class LogLevel { Info = 0, Warning = 1, Error = 2 };

std::string_view log_level_text(LogLevel level);

struct LogEventSpec {
  std::string_view event;
  LogLevel level;
  std::string_view message;
  std::uint32_t lineno;
};

// The record's "pathname" and each event's "lineno" below are fixed values of
// the log record's contract, which readers of the log match on; they name no
// file or line of this source tree, so they stay as they are when code moves.
inline constexpr std::string_view kLogSourceFile = "src\\main.cpp";

namespace log_events {
// clang-format off
inline constexpr LogEventSpec app_setup                  {"app_setup",                  LogLevel::Info,    "[桌面壳] 已完成初始化", 124};
inline constexpr LogEventSpec app_exit_runtime           {"app_exit_runtime",           LogLevel::Info,    "[桌面壳] 应用正在退出", 153};
inline constexpr LogEventSpec runtime_spawn_failed       {"runtime_spawn_failed",       LogLevel::Error,   "[桌面壳] 启动本地运行时失败", 366};
inline constexpr LogEventSpec runtime_wait_begin         {"runtime_wait_begin",         LogLevel::Info,    "[桌面壳] 正在等待本地运行时就绪", 381};
inline constexpr LogEventSpec runtime_spawn_prepare      {"runtime_spawn_prepare",      LogLevel::Info,    "[桌面壳] 准备拉起本地运行时", 461};
inline constexpr LogEventSpec runtime_spawned            {"runtime_spawned",            LogLevel::Info,    "[桌面壳] 本地运行时已启动", 482};
inline constexpr LogEventSpec runtime_attach_existing    {"runtime_attach_existing",    LogLevel::Info,    "[桌面壳] 已接管现有本地运行时", 503};
inline constexpr LogEventSpec runtime_http_wait          {"runtime_http_wait",          LogLevel::Info,    "[桌面壳] 已收到就绪信号，继续等待本地 Web 端口真正可访问", 805};
inline constexpr LogEventSpec runtime_ready              {"runtime_ready",              LogLevel::Info,    "[桌面壳] 本地运行时已就绪", 819};
inline constexpr LogEventSpec runtime_exit_early         {"runtime_exit_early",         LogLevel::Error,   "[桌面壳] 本地运行时在就绪前提前退出", 843};
inline constexpr LogEventSpec runtime_ready_timeout      {"runtime_ready_timeout",      LogLevel::Warning, "[桌面壳] 等待本地运行时就绪超时", 859};
inline constexpr LogEventSpec window_reload              {"window_reload",              LogLevel::Info,    "[桌面壳] 已触发重新加载界面", 940};
inline constexpr LogEventSpec window_hard_reload         {"window_hard_reload",         LogLevel::Info,    "[桌面壳] 已触发强制刷新界面", 940};
inline constexpr LogEventSpec app_exit_requested         {"app_exit_requested",         LogLevel::Info,    "[桌面壳] 收到退出请求", 963};
inline constexpr LogEventSpec app_exit_completed         {"app_exit_completed",         LogLevel::Info,    "[桌面壳] 退出清理已完成", 972};
inline constexpr LogEventSpec runtime_shutdown_skipped   {"runtime_shutdown_skipped",   LogLevel::Info,    "[桌面壳] 当前会话附着到现有运行时，跳过关闭请求", 984};
// Its level follows the outcome: Info when accepted, else Warning.
inline constexpr LogEventSpec runtime_shutdown_requested {"runtime_shutdown_requested", LogLevel::Info,    "[桌面壳] 已请求本地运行时关闭", 997};
inline constexpr LogEventSpec runtime_shutdown_fastpath  {"runtime_shutdown_fastpath",  LogLevel::Info,    "[桌面壳] 运行时仍在启动阶段，走快速关闭路径", 1017};
// The window could not show the runtime's page (fields url, reason, error),
// or its web process ended (url, reason); the failure page shows instead.
// They have no place in the fixed source positions above, hence line 0.
inline constexpr LogEventSpec window_page_load_failed    {"window_page_load_failed",    LogLevel::Warning, "[桌面壳] 界面页面未能打开", 0};
inline constexpr LogEventSpec window_web_process_ended   {"window_web_process_ended",   LogLevel::Error,   "[桌面壳] 界面页面进程已退出", 0};
// clang-format on
}  // namespace log_events

}  // namespace qv
