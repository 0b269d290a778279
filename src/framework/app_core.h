#pragma once
// What every handle of one application shares. Only the framework touches it.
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

  // A detached application has no loop to end: exit requests are recorded
  // here instead, so tests can see them.
  std::mutex exit_mutex;
  std::optional<int> detached_exit_code;
};

}  // namespace qv::fw
