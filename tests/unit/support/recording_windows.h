#pragma once
// A window backend that records every request addressed to it, for tests of
// the shell's window actions without a display. Its window "main" exists when
// has_main is true; every request fails when fail is true.
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app_config.h"
#include "framework/app_core.h"
#include "framework/app_handle.h"

namespace qv::test {

class RecordingWindows : public fw::WindowBackend {
 public:
  explicit RecordingWindows(bool has_main, bool fail = false) : has_main_(has_main), fail_(fail) {}

  bool has_window(std::string_view label) const override { return has_main_ && label == "main"; }
  fw::Status show(std::string_view label) override { return note("show", label); }
  fw::Status hide(std::string_view label) override { return note("hide", label); }
  fw::Status unminimize(std::string_view label) override { return note("unminimize", label); }
  fw::Status set_focus(std::string_view label) override { return note("set_focus", label); }
  fw::Status eval(std::string_view label, std::string script) override {
    std::lock_guard lock(mutex_);
    scripts_.push_back(std::move(script));
    requests_.push_back("eval " + std::string(label));
    return result();
  }
  fw::Status load_start_page(std::string_view label) override { return note("load_start_page", label); }
  void request_exit(int) override { note("exit", ""); }

  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::vector<std::string> scripts() const {
    std::lock_guard lock(mutex_);
    return scripts_;
  }

 private:
  fw::Status note(const char* what, std::string_view label) {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::string(what) + " " + std::string(label));
    return result();
  }
  fw::Status result() const {
    if (fail_) return std::unexpected(std::string("refused"));
    return {};
  }

  bool has_main_;
  bool fail_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<std::string> scripts_;
};

// An application whose windows are the given backend.
inline fw::AppHandle app_with_windows(std::shared_ptr<fw::WindowBackend> windows) {
  fw::AppContext context;
  context.settings.identifier = "com.quorvale.client.desktop";
  return fw::AppHandle(std::make_shared<fw::AppCore>(context, std::move(windows)));
}

}  // namespace qv::test
