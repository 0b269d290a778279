#pragma once
// What every handle of one application shares. Only the framework touches it.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "framework/app_handle.h"

namespace qv::fw {

struct AppCore {
  AppCore(const AppContext& context, std::shared_ptr<WindowBackend> backend)
      : identifier(context.settings.identifier),
        package(context.package),
        window_icon(context.window_icon),
        paths(context.settings.identifier),
        windows(std::move(backend)) {}

  const std::string identifier;
  const PackageMetadata package;
  const std::optional<RgbaImage> window_icon;  // refers to constant data
  const PathResolver paths;
  StateStore states;
  const std::shared_ptr<WindowBackend> windows;  // null for a detached application

  std::mutex retained_mutex;
  std::vector<std::shared_ptr<void>> retained;

  // Stopped and waited for by App::run once Exit has been delivered.
  StoppableWork stoppable_work;

  // Steps the process takes on the main thread, in the order added, after the
  // Exit event and just before it ends (end_process skips destructors, so
  // what must happen then cannot live in one).
  void add_end_step(std::function<void()> step) {
    std::lock_guard lock(end_steps_mutex);
    end_steps.push_back(std::move(step));
  }
  void run_end_steps() {
    std::vector<std::function<void()>> steps;
    {
      std::lock_guard lock(end_steps_mutex);
      steps.swap(end_steps);
    }
    for (auto& step : steps) step();
  }

  // A detached application has no loop to end: exit requests are recorded
  // here instead, so tests can see them.
  std::mutex exit_mutex;
  std::optional<int> detached_exit_code;

 private:
  std::mutex end_steps_mutex;
  std::vector<std::function<void()>> end_steps;
};

}  // namespace qv::fw
