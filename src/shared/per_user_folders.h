#pragma once
// Where the shell keeps its per-user data.
#include <expected>
#include <filesystem>
#include <string>

#include "framework/app_handle.h"
#include "framework/paths.h"

namespace qv {

// The first per-user base folder that resolves: local data, roaming data,
// log folder, then the per-user temporary folder itself. The error is the
// temporary folder's, when it was needed and cannot be used.
std::expected<std::filesystem::path, std::string> per_user_base_dir(const fw::PathResolver& paths);

// The base folder + "client-runtime". Only computes the path (the temporary
// folder, when it is needed, may be created by the resolver).
std::expected<std::filesystem::path, std::string> client_runtime_data_dir(const fw::AppHandle& app);
std::expected<std::filesystem::path, std::string> client_runtime_data_dir(const fw::PathResolver& paths);

}  // namespace qv
