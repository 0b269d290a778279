#pragma once
// The application handle: a cheap, clonable reference to the running
// application that any thread may hold. Window requests made through it from
// any thread are handed to the main thread; the hand-over is their success.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app_config.h"
#include "framework/paths.h"
#include "framework/state_store.h"
#include "framework/stoppable_work.h"

namespace qv::fw {

using Status = std::expected<void, std::string>;

// What the windowing backend offers the handle. The GTK backend implements it;
// an application made by AppHandle::detached has none (tests).
class WindowBackend {
 public:
  virtual ~WindowBackend() = default;
  // Safe from any thread: whether a window with this label currently exists.
  virtual bool has_window(std::string_view label) const = 0;
  virtual Status show(std::string_view label) = 0;
  virtual Status hide(std::string_view label) = 0;
  virtual Status unminimize(std::string_view label) = 0;
  virtual Status set_focus(std::string_view label) = 0;
  // Evaluates the script in the window's web view; the script's own outcome
  // is never reported back. Scripts asked for before the window's first page
  // has finished loading run, in order, once it has; so do those asked for
  // after load_start_page, in the page it loads.
  virtual Status eval(std::string_view label, std::string script) = 0;
  // Loads the window's own first page (its configured address) afresh, in a
  // new web process when the last one has ended, replacing whatever the view
  // shows or is loading.
  virtual Status load_start_page(std::string_view label) = 0;
  // Ends the event loop with the code; Exit is then delivered last. When the
  // loop cannot be reached the process ends at once with the code.
  virtual void request_exit(int code) = 0;
};

struct AppCore;  // shared between all handles of one application

class WebviewWindow;

class AppHandle {
 public:
  // An application without windows or event loop, for tests and tools:
  // get_webview_window finds nothing and every window request fails.
  static AppHandle detached(const AppContext& context);
  explicit AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

  std::optional<WebviewWindow> get_webview_window(std::string_view label) const;

  template <class T>
  bool manage(std::shared_ptr<T> value) const {
    return state_store().manage<T>(std::move(value));
  }
  // The registered T, or nullptr before it was registered.
  template <class T>
  std::shared_ptr<T> state() const {
    return state_store().get<T>();
  }

  const PathResolver& path() const;
  const PackageMetadata& package_info() const;
  const std::string& identifier() const;
  std::optional<RgbaImage> default_window_icon() const;

  // Asks the event loop to end with the code (see WindowBackend::request_exit).
  // A detached application only records the code (AppCore::detached_exit_code).
  void exit(int code) const;

  // Keeps an object (a tray icon, say) alive until the application ends.
  void retain(std::shared_ptr<void> object) const;

  // For work off the main thread that should not outlive the application
  // (see StoppableWork): hold the lease while the work runs and let it watch
  // the lease's token. A detached application never stops its work.
  StoppableWork::Lease begin_stoppable_work() const;

  const std::shared_ptr<AppCore>& core() const { return core_; }

 private:
  StateStore& state_store() const;
  std::shared_ptr<AppCore> core_;
};

class WebviewWindow {
 public:
  WebviewWindow(AppHandle app, std::string label) : app_(std::move(app)), label_(std::move(label)) {}
  const AppHandle& app_handle() const { return app_; }

  Status show() const;
  Status hide() const;
  Status unminimize() const;
  Status set_focus() const;
  Status eval(std::string script) const;
  Status load_start_page() const;

 private:
  AppHandle app_;
  std::string label_;
};

}  // namespace qv::fw
