#pragma once
// The client runtime shipped beside the shell: a folder "client-runtime", or
// "client-runtime.tar.gz" unpacked once per package version.
#include <filesystem>
#include <optional>
#include <string>

#include "framework/app_handle.h"

namespace qv {

// The packaged runtime's folder, or none. May remove and refill the
// extraction folder. Reports nothing: failures give none.
std::optional<std::filesystem::path> resolve_packaged_runtime(const fw::AppHandle& app);

// The same with its inputs explicit (tests).
std::optional<std::filesystem::path> resolve_packaged_runtime_in(const std::filesystem::path& resource_dir,
                                                                 const std::filesystem::path& base_dir,
                                                                 const std::string& version_text);

}  // namespace qv
