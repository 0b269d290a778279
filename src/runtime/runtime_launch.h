#pragma once
// Starting the client runtime as the shell's child.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/app_handle.h"
#include "runtime/build_profile.h"
#include "runtime/supervisor_seams.h"
#include "sys/accounts.h"
#include "sys/env.h"

namespace qv {

struct ShellState;

// Everything a launch decides before it creates the process. Paths are
// absolute; the program and arguments hold the paths' own bytes, so the
// runtime finds what the shell tested even when a path is not UTF-8.
struct LaunchPlan {
  std::filesystem::path client_root;
  std::optional<std::filesystem::path> data_root;
  std::filesystem::path entry;
  bool script_entry = false;
  std::string program;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env_overrides;
  bool bundled_shell = false;
  std::optional<RuntimeBuildProfile> profile;
  // Why the launch refuses to run the plan: set when the client root is the
  // last resort (the build-time source folder without the development flag,
  // as no packaged runtime was found) and a user other than the shell's and
  // root could change the root or, when found there by name, the entry.
  std::optional<std::string> untrusted_fallback;
};

struct LaunchInputs {
  std::filesystem::path ready_file;
  std::string shutdown_token;
  std::optional<std::filesystem::path> packaged_runtime;  // resolve_packaged_runtime's answer
  std::filesystem::path dev_client_root;
  // None when the per-user folders cannot be had: no data root then.
  std::optional<std::filesystem::path> client_runtime_data_dir;
};

// What a launch would do, from the environment, the inputs and the files under
// the client root (program names, build profile, and the owners and modes of
// a last-resort root and its entry, whose groups are judged by `accounts`).
// Creates nothing. A relative QUORVALE_CLIENT_ROOT or QUORVALE_CLIENT_ENTRY is
// taken against the shell's working folder, before it is tested.
LaunchPlan plan_runtime_launch(const LaunchInputs& inputs,
                               const sys::Environment& env = sys::process_environment(),
                               const sys::AccountDatabase& accounts = sys::system_accounts());

// Launches unless a child is stored. Holds the child lock for the whole
// launch. Errors: "desktop shell child state poisoned", "failed to launch
// Quorvale client runtime: " + system text (or + the plan's
// untrusted_fallback, with nothing started), or "desktop shell is exiting" when
// the exit clean-up has been claimed or the application's end has stopped
// the launch's lookup of the packaged runtime (nothing is started then). Its
// records, the spawn and the storing of the child are one step of
// ShellState::start_steps, which a claim during the launch waits for.
std::expected<void, std::string> launch_runtime(const fw::AppHandle& app, ShellState& state,
                                                const SupervisorSeams& seams = {});

}  // namespace qv
