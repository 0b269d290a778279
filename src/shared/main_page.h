#pragma once
// What the shell knows of the page of its window "main" beyond what the
// window shows: the runtime's address it last sent the window to, and whether
// the window shows the failure page (the loading page in its error state)
// in its place. Safe from any thread.
#include <mutex>
#include <optional>
#include <string>

#include "framework/app_handle.h"

namespace qv {

class MainPage {
 public:
  // The window is being sent to the runtime's page at `url`.
  void sent_to(std::string url);
  // The window shows the failure page instead of the runtime's page.
  void failure_shown();
  // When the failure page stands in for the runtime's page: that page's
  // address, to be loaded again, and the failure counts as dealt with.
  // Otherwise nullopt.
  std::optional<std::string> take_reload_target();

 private:
  std::mutex mutex_;
  std::optional<std::string> runtime_url_;
  bool failure_shown_ = false;
};

// The application's MainPage, registered on first use.
std::shared_ptr<MainPage> main_page(const fw::AppHandle& app);

// The address with its query parameter `_qv_reload` set to `epoch_ms`, as the
// hard reload sets it in a page: an earlier value is replaced (and repeats of
// the parameter dropped), the other parameters and the fragment stay.
std::string with_reload_parameter(std::string_view url, std::uint64_t epoch_ms);

}  // namespace qv
