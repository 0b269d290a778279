#pragma once
// The client runtime shipped beside the shell: a folder "client-runtime", or
// "client-runtime.tar.gz" unpacked once per package version.
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include "framework/app_handle.h"

namespace qv {

// The packaged runtime's folder, or none. Reports nothing: failures give none.
//
// An unpack runs under the per-user lock "bundled-client/.unpack.lock"
// (waited for at most 120 s) into a fresh sibling folder
// "<version>.partial-<pid>-<tag>", which gets the marker last and is then
// renamed into place; a failed unpack removes it again. Under the lock an
// incomplete extraction folder and the partial folders of killed unpacks are
// removed. So the extraction folder, once there, is always complete.
//
// A requested `stop` ends the wait for the lock (within 20 ms) and the unpack
// (within one block) as a failure: none, and the partial folder removed. The
// answer of a stopped call says nothing about the packaged runtime; callers
// that can be stopped test `stop` before they act on it.
std::optional<std::filesystem::path> resolve_packaged_runtime(const fw::AppHandle& app,
                                                              const std::stop_token& stop = {});

// The same with its inputs explicit (tests).
std::optional<std::filesystem::path> resolve_packaged_runtime_in(const std::filesystem::path& resource_dir,
                                                                 const std::filesystem::path& base_dir,
                                                                 const std::string& version_text,
                                                                 const std::stop_token& stop = {});

}  // namespace qv
