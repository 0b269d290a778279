#pragma once
// The loading page's error texts shown by the runtime threads.
#include <string_view>

namespace qv {

inline constexpr std::string_view kStartupFailedTitle = "Quorvale 启动失败";
inline constexpr std::string_view kStartupFailedDetail = "应用未能顺利打开，请查看日志后重试。";
inline constexpr std::string_view kStartupTimeoutTitle = "Quorvale 启动超时";
inline constexpr std::string_view kStartupTimeoutDetail = "等待时间较长，请稍后重试，或先退出再重新打开应用。";

}  // namespace qv
