#include "runtime/runtime_launch.h"

#include <array>
#include <string_view>
#include <system_error>

#include "shared/log_writer.h"
#include "shared/shell_state.h"
#include "runtime/packaged_runtime.h"
#include "runtime/dev_client_root.h"
#include "shared/default_port.h"
#include "shared/per_user_folders.h"
#include "runtime/runtime_urls.h"
#include "sys/env.h"
#include "sys/files.h"
#include "sys/process.h"
#include "sys/text.h"

namespace qv {
namespace {

constexpr std::string_view kDefaultInterpreter = "python3";
constexpr std::array<std::string_view, 2> kProgramNames = {"quorvale-client-runtime", "Quorvale Client Runtime"};

bool something_exists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

// The trimmed value of a path variable when something exists there, made
// absolute against the shell's working folder: the runtime starts in another
// folder, so a relative path would name something else there.
std::optional<std::filesystem::path> existing_path_from_env(const sys::Environment& env, std::string_view name) {
  auto value = sys::read_env(env, name);
  if (!value) return std::nullopt;
  std::filesystem::path path(std::string(sys::trim_white_space(*value)));
  if (path.empty()) return std::nullopt;
  std::error_code error;
  path = std::filesystem::absolute(path, error);
  if (error || !something_exists(path)) return std::nullopt;
  return path;
}

// A path's components as a component-wise comparison sees them: repeated
// separators and "." components (after the first) carry no meaning, and a
// trailing separator adds no component.
std::vector<std::string> path_components(const std::filesystem::path& path) {
  std::vector<std::string> components;
  const std::string& text = path.native();
  if (!text.empty() && text.front() == '/') components.emplace_back("/");
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    std::string part = text.substr(start, end - start);
    bool leading = components.empty();
    if (!part.empty() && (part != "." || leading)) components.push_back(std::move(part));
    start = end + 1;
  }
  return components;
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return path_components(a) == path_components(b);
}

bool is_script(const std::filesystem::path& entry) {
  std::string extension = entry.extension().native();
  if (extension.empty()) return false;
  return sys::ascii_lower(std::string_view(extension).substr(1)) == "py";
}

std::optional<std::string_view> profile_switch(const std::optional<std::string>& profile) {
  if (!profile) return std::nullopt;
  if (*profile == "web") return "--web";
  if (*profile == "local") return "--local";
  if (*profile == "quorvale_server") return "--quorvale_server";
  if (*profile == "quorvale_webserver") return "--quorvale_webserver";
  return std::nullopt;
}

// A root the user names is used as it is, so naming it is the way round.
constexpr std::string_view kWayRound = "; to use it all the same, name the client root in QUORVALE_CLIENT_ROOT";

// Why another user could change what a last-resort launch would run: the
// root, or the entry found in it (a missing one can be created only by those
// who can write the root). None when nobody but the shell's user and root can.
std::optional<std::string> last_resort_refusal(const std::filesystem::path& root, const std::filesystem::path* entry,
                                               const sys::AccountDatabase& accounts) {
  if (auto trusted = sys::only_owner_or_root_can_write(root, accounts); !trusted) {
    return "refusing the fallback client root " + sys::path_text(root) + ": " + trusted.error() +
           std::string(kWayRound);
  }
  if (entry == nullptr || !sys::entry_exists(*entry)) return std::nullopt;
  if (auto trusted = sys::only_owner_or_root_can_write(*entry, accounts); !trusted) {
    return "refusing the client entry " + sys::path_text(*entry) + " in the fallback client root: " + trusted.error() +
           std::string(kWayRound);
  }
  return std::nullopt;
}

}  // namespace

LaunchPlan plan_runtime_launch(const LaunchInputs& inputs, const sys::Environment& env,
                               const sys::AccountDatabase& accounts) {
  LaunchPlan plan;

  bool root_is_last_resort = false;
  if (auto root = existing_path_from_env(env, "QUORVALE_CLIENT_ROOT")) {
    plan.client_root = *root;
  } else if (sys::env_flag_enabled(env, "QUORVALE_DESKTOP_SHELL_DEV")) {
    plan.client_root = inputs.dev_client_root;
  } else if (inputs.packaged_runtime) {
    plan.client_root = *inputs.packaged_runtime;
  } else {
    plan.client_root = inputs.dev_client_root;
    root_is_last_resort = true;
  }

  if (inputs.packaged_runtime && same_path(*inputs.packaged_runtime, plan.client_root)) {
    plan.data_root = inputs.client_runtime_data_dir;
  }

  bool entry_found_by_name = false;
  if (auto entry = existing_path_from_env(env, "QUORVALE_CLIENT_ENTRY")) {
    plan.entry = *entry;
  } else {
    entry_found_by_name = true;
    plan.entry = plan.client_root / "main.py";
    for (std::string_view name : kProgramNames) {
      auto candidate = plan.client_root / name;
      if (something_exists(candidate)) {
        plan.entry = candidate;
        break;
      }
    }
  }

  // Nobody asked for a last-resort root: it is only as trustworthy as the
  // folders around the build-time project folder happen to be on this machine.
  if (root_is_last_resort) {
    plan.untrusted_fallback =
        last_resort_refusal(plan.client_root, entry_found_by_name ? &plan.entry : nullptr, accounts);
  }

  // The child gets each path's own bytes; only the log records take text.
  plan.script_entry = is_script(plan.entry);
  if (plan.script_entry) {
    auto interpreter = sys::read_env(env, "QUORVALE_CLIENT_PYTHON");
    plan.program = interpreter && !sys::is_blank(*interpreter) ? *interpreter : std::string(kDefaultInterpreter);
    plan.args.push_back(plan.entry.native());
  } else {
    plan.program = plan.entry.native();
  }

  auto port_text = sys::read_env(env, "QUORVALE_CLIENT_BIND_PORT");
  plan.bundled_shell = inputs.packaged_runtime.has_value();
  plan.profile = load_build_profile(plan.client_root);

  plan.args.insert(plan.args.end(), {"--desktop-shell", std::string(kHostKindWord), "--no-open-browser",
                                     "--no-shortcut", "--bind-host", "127.0.0.1", "--bind-port",
                                     port_text ? *port_text : std::to_string(kDefaultBindPort), "--ready-file",
                                     inputs.ready_file.native(), "--shutdown-token", inputs.shutdown_token});
  if (auto flag = profile_switch(sys::read_env(env, "QUORVALE_CLIENT_PROFILE"))) plan.args.emplace_back(*flag);

  plan.env_overrides.emplace_back("QUORVALE_CLIENT_ROOT", plan.client_root.native());
  if (plan.data_root) plan.env_overrides.emplace_back("QV_CLIENT_RUNTIME_ROOT", plan.data_root->native());
  if (plan.profile) {
    const RuntimeBuildProfile& profile = *plan.profile;
    const std::array<std::pair<const char*, const std::optional<std::string>*>, 8> variables = {{
        {"QV_BUILD_TAG", &profile.build_tag},
        {"QV_VERSION_SOURCE", &profile.version_source},
        {"QV_GIT_VERSION", &profile.git_version},
        {"QV_GIT_COMMIT", &profile.git_commit},
        {"QV_LATEST_COMMIT_SUBJECT", &profile.latest_commit_subject},
        {"QV_LATEST_COMMIT_BODY", &profile.latest_commit_body},
        {"QV_VERSION_DESCRIPTION", &profile.version_description},
        {"QV_BUILT_AT", &profile.built_at},
    }};
    for (const auto& [name, value] : variables) {
      if (!*value) continue;
      std::string_view trimmed = sys::trim_white_space(**value);
      if (!trimmed.empty()) plan.env_overrides.emplace_back(name, std::string(trimmed));
    }
  }
  return plan;
}

std::expected<void, std::string> launch_runtime(const fw::AppHandle& app, ShellState& state,
                                                const SupervisorSeams& seams) {
  ChildSlot::Guard slot = state.child.lock();
  if (slot.poisoned()) return std::unexpected(std::string("desktop shell child state poisoned"));
  if (slot.child()) return {};
  // An exit claimed already spares the unpack and the checks.
  if (state.exit_handled.load()) return std::unexpected(std::string("desktop shell is exiting"));

  std::error_code ignored;
  std::filesystem::remove(state.ready_file, ignored);

  // One lookup serves every rule of this launch. Set-up has looked once
  // already: a complete extraction is reused here, but one whose archive has
  // no top entry "quorvale-client-runtime" never counts as complete, so such
  // an archive is unpacked a second time, here. The exit does not wait for
  // that (nothing is spawned yet), so the application's end stops it, and
  // gives it a moment to remove its partial folder.
  std::optional<std::filesystem::path> packaged_runtime;
  {
    const fw::StoppableWork::Lease lease = app.begin_stoppable_work();
    packaged_runtime = resolve_packaged_runtime(app, lease.stop_token());
    // A stopped lookup's none would send the launch to the fallback root.
    if (lease.stop_token().stop_requested()) return std::unexpected(std::string("desktop shell is exiting"));
  }

  const auto data_dir = client_runtime_data_dir(app);
  LaunchInputs inputs{
      .ready_file = state.ready_file,
      .shutdown_token = state.shutdown_token,
      .packaged_runtime = std::move(packaged_runtime),
      .dev_client_root = dev_client_root(),
      .client_runtime_data_dir = data_dir ? std::optional(*data_dir) : std::nullopt,
  };
  LaunchPlan plan = plan_runtime_launch(inputs);
  if (plan.data_root) std::filesystem::create_directories(*plan.data_root, ignored);

  sys::SpawnRequest request{
      .program = plan.program,
      .args = plan.args,
      .working_dir = plan.client_root,
      .env_overrides = plan.env_overrides,
      .null_stdout = plan.bundled_shell,
      .null_stderr = plan.bundled_shell,
      .own_process_group = true,
      // Keeps what the runtime starts and orphans in its tree for the forced end.
      .adopt_orphans = true,
  };
  if (seams.before_launch_records) seams.before_launch_records();
  // The launch's last exit test is the gate: a claim either finds this step
  // inside and waits for it (so the exit ends what is started here and
  // follows every record of the launch), or this step finds the gate closed.
  std::expected<void, std::string> outcome = std::unexpected(std::string("desktop shell is exiting"));
  state.start_steps.run_if_open([&] {
    std::string build_tag = plan.profile && plan.profile->build_tag ? *plan.profile->build_tag : std::string();
    log_event(app, log_events::runtime_spawn_prepare,
              {{"client_root", sys::path_text(plan.client_root)},
               {"client_entry", sys::path_text(plan.entry)},
               {"ready_file", sys::path_text(state.ready_file)},
               {"bundled_shell", plan.bundled_shell ? "true" : "false"},
               {"build_tag", build_tag}});

    if (plan.untrusted_fallback) {
      outcome = std::unexpected("failed to launch Quorvale client runtime: " + *plan.untrusted_fallback);
      return;
    }
    auto child = sys::spawn_process(request);
    if (!child) {
      outcome = std::unexpected("failed to launch Quorvale client runtime: " + child.error());
      return;
    }

    state.runtime_owned.store(true);
    log_event(app, log_events::runtime_spawned,
              {{"pid", std::to_string(child->id())}, {"bind_port", std::to_string(state.bind_port)}});
    slot.child() = std::move(*child);
    outcome = {};
  });
  return outcome;
}

}  // namespace qv
