#pragma once
// Building and running the application over GTK 3 and WebKitGTK.
#include <expected>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "framework/app_config.h"
#include "framework/app_handle.h"
#include "framework/events.h"

namespace qv::fw {

class App;

using SetupHook = std::function<std::expected<void, std::string>(App&)>;
// The rest of a set-up whose first step runs off the main thread (see
// App::continue_setup_off_main_thread); it runs on the main thread.
using SetupRest = std::function<std::expected<void, std::string>(App&)>;
using SetupWork = std::function<SetupRest(const std::stop_token&)>;
using WindowEventHandler = std::function<void(const WebviewWindow&, const WindowEvent&)>;
using RunEventHandler = std::function<void(const AppHandle&, const RunEvent&)>;
// The later launch's arguments and working directory, on the main thread.
using SingleInstanceCallback =
    std::function<void(const AppHandle&, std::vector<std::string> args, std::string cwd)>;

// The single-instance guard as a plugin: uniqueness on the D-Bus session bus,
// keyed on the application identifier. A later launch hands its argv and
// working directory over and ends with status 0 during build(). Once an exit
// request has reached the event loop the callback no longer runs: a later
// launch then waits for this process to end and becomes the shell itself.
struct SingleInstancePlugin {
  SingleInstanceCallback callback;
};

class Builder {
 public:
  Builder();
  ~Builder();
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;

  Builder& plugin(SingleInstancePlugin plugin);
  Builder& setup(SetupHook hook);
  Builder& on_window_event(WindowEventHandler handler);

  // Initialises the plugins (a later launch ends the process here with
  // status 0), then opens the display and prepares the configured windows. The
  // error describes why the application could not be built (no display, for
  // one). Call it once, on the process's main thread.
  std::expected<App, std::string> build(AppContext context) &&;

 private:
  friend class App;
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

class App {
 public:
  App(App&&) noexcept;
  App& operator=(App&&) noexcept;
  ~App();

  AppHandle handle() const;

  // Only from within the set-up hook, at most once. Runs `work` on a thread
  // of its own while the event loop runs (windows, signals and handlers
  // work meanwhile), then the rest it gives on the main thread as the
  // remainder of set-up: an error there ends the process as the hook's
  // would, and Ready is delivered after it. Once an exit has been requested
  // the rest never runs; the work's token is stopped after Exit has been
  // delivered, and the process waits for the work within
  // StoppableWork::kEndWait. An exception from `work` counts as a set-up
  // error with its text. When no thread can be created the work runs at once,
  // on the main thread.
  void continue_setup_off_main_thread(SetupWork work);

  // Runs the event loop on this (the main) thread: creates the configured
  // windows on their pages, calls the set-up hook once (an error there
  // writes its message to stderr and ends the process with status 1, no
  // further event delivered), then delivers Ready. SIGTERM, SIGINT and SIGHUP
  // end the loop like an exit request with code 0, and so does the
  // destruction of the last window (a close request that no handler
  // prevented). An exit request also answers every dialog of the web views
  // with cancel, as a dialog that runs a loop of its own (the print dialog)
  // holds the event loop until it returns; a loop that holds it 500 ms after
  // the first request anyway gets Exit delivered from inside it. After Exit
  // has been delivered the process ends with the loop's exit code, without
  // running static destructors.
  [[noreturn]] void run(RunEventHandler on_run_event) &&;

 private:
  friend class Builder;
  struct Impl;
  explicit App(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv::fw
