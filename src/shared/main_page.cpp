/*
 * Keeps, under one mutex, the runtime address the main window was last sent to and whether the
 * failure page now stands in for it. sent_to records an address and clears the failure mark,
 * failure_shown sets the mark, and take_reload_target consumes it. main_page finds or registers
 * the application's single MainPage. with_reload_parameter rewrites an address so that its query
 * carries exactly one `_qv_reload` setting.
 */
#include "shared/main_page.h"

#include <cstdint>
#include <memory>

namespace qv {

void MainPage::sent_to(std::string url) {
  std::lock_guard lock(mutex_);
  runtime_url_ = std::move(url);
  failure_shown_ = false;
}

void MainPage::failure_shown() {
  std::lock_guard lock(mutex_);
  failure_shown_ = true;
}

std::optional<std::string> MainPage::take_reload_target() {
  std::lock_guard lock(mutex_);
  // Both must hold: a failure with no recorded address gives nothing. Clearing the mark makes a
  // second call give nullopt until failure_shown runs again.
  if (!failure_shown_ || !runtime_url_) return std::nullopt;
  failure_shown_ = false;
  return runtime_url_;
}

std::shared_ptr<MainPage> main_page(const fw::AppHandle& app) {
  // Whichever thread registers first, every caller gets the registered one.
  if (auto page = app.state<MainPage>()) return page;
  app.manage(std::make_shared<MainPage>());
  return app.state<MainPage>();
}

std::string with_reload_parameter(std::string_view url, std::uint64_t epoch_ms) {
  constexpr std::string_view kName = "_qv_reload";
  const std::string setting = std::string(kName) + "=" + std::to_string(epoch_ms);

  const std::size_t hash = url.find('#');
  const std::string_view fragment = hash == std::string_view::npos ? std::string_view() : url.substr(hash);
  const std::string_view before = url.substr(0, hash);
  const std::size_t mark = before.find('?');
  if (mark == std::string_view::npos) return std::string(before) + "?" + setting + std::string(fragment);

  std::string query;
  bool set = false;
  std::string_view rest = before.substr(mark + 1);
  while (true) {
    const std::size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    // Pairs are matched on the name before '=', so a bare "_qv_reload" matches too. Example:
    // "?a=1&_qv_reload=2&&b&_qv_reload=3" with 9 gives "?a=1&_qv_reload=9&b"; the empty pair is
    // dropped.
    if (pair.substr(0, pair.find('=')) == kName) {
      if (!set) {
        query += (query.empty() ? "" : "&") + setting;
        set = true;
      }
    } else if (!pair.empty()) {
      query += (query.empty() ? "" : "&") + std::string(pair);
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  if (!set) query += (query.empty() ? "" : "&") + setting;
  return std::string(before.substr(0, mark + 1)) + query + std::string(fragment);
}

}  // namespace qv
