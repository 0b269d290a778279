#pragma once
// What every handle of one application shares. Only the framework touches it.
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "framework/app_handle.h"

namespace qv::fw {

struct AppCore {
  std::string identifier;
  PackageMetadata package;
  std::optional<RgbaImage> window_icon;
  PathResolver paths;
  StateStore states;
  std::shared_ptr<WindowBackend> windows;  // null for a detached application

  std::mutex retained_mutex;
  std::vector<std::shared_ptr<void>> retained;
};

}  // namespace qv::fw
