/*
 * Maps each kind of page failure to the title and detail line the failure page shows, and to the
 * fixed reason word the log records. Start and load failures put the failing address into the
 * detail, and the load kinds end with the tray retry advice. The three kinds where the web process
 * ended share one stopped title and advice to reopen the page from the tray. is_process_failure
 * singles out those three kinds, which the logging side records as a web-process ending instead of
 * a failed load.
 */
#include "shared/page_failure_texts.h"

namespace qv {
namespace {

using fw::PageFailureKind;

constexpr std::string_view kStartFailed = "Quorvale 启动失败";
constexpr std::string_view kLoadFailed = "Quorvale 界面加载失败";
constexpr std::string_view kPageStopped = "Quorvale 界面已停止";
constexpr std::string_view kRetryFromTray = "请从托盘菜单选择“重新加载界面”重试，或先退出再重新打开应用。";
constexpr std::string_view kReopenFromTray = "界面无法继续显示。请从托盘菜单选择“重新加载界面”重新打开界面。";

}  // namespace

PageFailureTexts page_failure_texts(const fw::PageFailure& failure) {
  const std::string& uri = failure.uri;
  switch (failure.kind) {
    case PageFailureKind::RestrictedPort: {
      // Without a known port the detail carries a fixed word in place of the number.
      const std::string port = failure.port ? std::to_string(*failure.port) : std::string("该");
      return {std::string(kStartFailed), "内置浏览器引擎不允许连接端口 " + port +
                                             "，无法打开本地运行时的界面。请通过环境变量 QUORVALE_CLIENT_BIND_PORT "
                                             "选择其他端口，再重新打开应用。"};
    }
    case PageFailureKind::UnsupportedAddress:
      return {std::string(kStartFailed),
              "本地运行时给出的界面地址不是 http 或 https 地址，窗口无法打开：" + uri + "。请查看日志后重试。"};
    case PageFailureKind::NetworkError:
      return {std::string(kLoadFailed),
              "无法连接本地运行时，界面未能打开：" + uri + "。" + std::string(kRetryFromTray)};
    case PageFailureKind::LoadError:
      // The engine's message is added in full-width parentheses only when it is non-empty, so an
      // empty message leaves no empty brackets.
      return {std::string(kLoadFailed), "界面未能打开：" + uri +
                                            (failure.message.empty() ? "" : "（" + failure.message + "）") + "。" +
                                            std::string(kRetryFromTray)};
    case PageFailureKind::ProcessCrashed:
      return {std::string(kPageStopped), "页面进程已意外退出，" + std::string(kReopenFromTray)};
    case PageFailureKind::ProcessOutOfMemory:
      return {std::string(kPageStopped), "页面进程因占用内存过多被结束，" + std::string(kReopenFromTray)};
    case PageFailureKind::ProcessTerminated:
      return {std::string(kPageStopped), "页面进程已被结束，" + std::string(kReopenFromTray)};
  }
  // Reached only for a kind the switch does not list. Such a kind gets the load-failed title and
  // the retry advice alone.
  return {std::string(kLoadFailed), std::string(kRetryFromTray)};
}

std::string_view page_failure_reason(PageFailureKind kind) {
  switch (kind) {
    case PageFailureKind::RestrictedPort:
      return "restricted_port";
    case PageFailureKind::UnsupportedAddress:
      return "unsupported_address";
    case PageFailureKind::NetworkError:
      return "network_error";
    case PageFailureKind::LoadError:
      return "load_error";
    case PageFailureKind::ProcessCrashed:
      return "process_crashed";
    case PageFailureKind::ProcessOutOfMemory:
      return "process_out_of_memory";
    case PageFailureKind::ProcessTerminated:
      return "process_terminated";
  }
  // An unlisted kind is logged as a load error, matching the text fallback above.
  return "load_error";
}

bool is_process_failure(PageFailureKind kind) {
  return kind == PageFailureKind::ProcessCrashed || kind == PageFailureKind::ProcessOutOfMemory ||
         kind == PageFailureKind::ProcessTerminated;
}

}  // namespace qv
