#pragma once
// Where the client source tree lies on the build machine, for a run from it.
#include <filesystem>

namespace qv {

// The client source tree's root: the grandparent of the build-time project
// folder, or that folder itself when it has no grandparent.
std::filesystem::path dev_client_root();
std::filesystem::path dev_client_root_of(const std::filesystem::path& project_dir);

}  // namespace qv
