#pragma once
// Where the shell keeps its per-user data, and its on/off switches.
#include <filesystem>

#include "framework/app_handle.h"
#include "framework/paths.h"

namespace qv {

// The first per-user base folder that resolves: local data, roaming data,
// log folder, then the temporary folder itself.
std::filesystem::path per_user_base_dir(const fw::PathResolver& paths);

// The base folder + "client-runtime". Only computes the path.
std::filesystem::path client_runtime_data_dir(const fw::AppHandle& app);
std::filesystem::path client_runtime_data_dir(const fw::PathResolver& paths);

// True when the variable's trimmed, ASCII-lower-cased value is "1", "on",
// "yes" or "true".
bool env_flag_enabled(const char* name);

}  // namespace qv
