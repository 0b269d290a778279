#include "main/setup_app.h"

#include <unistd.h>

#include <memory>
#include <system_error>

#include "shared/log_writer.h"
#include "shared/shell_state.h"
#include "main/tray_menu.h"
#include "runtime/packaged_runtime.h"
#include "shared/per_user_folders.h"
#include "runtime/runtime_start.h"
#include "sys/env.h"
#include "sys/text.h"

namespace qv {

namespace {

// Nanoseconds since 1970 need more than 64 bits in general (a 64-bit count
// runs out in 2554).
__extension__ typedef unsigned __int128 Uint128;

std::string lower_hex(Uint128 value) {
  if (value == 0) return "0";
  std::string digits;
  while (value != 0) {
    digits.insert(digits.begin(), "0123456789abcdef"[static_cast<unsigned>(value % 16)]);
    value /= 16;
  }
  return digits;
}

}  // namespace

std::optional<std::uint16_t> parse_bind_port(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;  // also keeps long digit runs from overflowing
  }
  return static_cast<std::uint16_t>(value);
}

std::uint16_t bind_port_from_env() {
  const auto text = sys::read_env("QUORVALE_CLIENT_BIND_PORT");
  if (!text) return kDefaultBindPort;
  return parse_bind_port(*text).value_or(kDefaultBindPort);
}

std::string make_shutdown_token(std::uint32_t pid, const sys::WallClockReading& clock) {
  Uint128 nanos = 0;
  if (!clock.before_epoch) nanos = Uint128{clock.seconds} * 1'000'000'000u + clock.nanoseconds;
  return std::string(kShutdownTokenPrefix) + lower_hex(pid) + "-" + lower_hex(nanos);
}

std::expected<std::filesystem::path, std::string> ready_file_dir(const fw::AppHandle& app,
                                                                 bool packaged_runtime_found) {
  if (packaged_runtime_found) return client_runtime_data_dir(app);
  if (auto logs = app.path().app_log_dir()) return *std::move(logs);
  if (auto local = app.path().app_local_data_dir()) return *std::move(local);
  return app.path().temp_dir();
}

std::expected<std::filesystem::path, std::string> setup_ready_file_dir(const fw::AppHandle& app,
                                                                       const std::stop_token& stop) {
  // The log, the unpacked runtime and the ready file live in these folders;
  // one that another user could plant or redirect ends the program here.
  if (auto base = per_user_base_dir(app.path()); !base) return std::unexpected(std::move(base.error()));
  // Only whether a packaged runtime exists matters here; the call may unpack
  // the archive, and set-up waits for that.
  const bool packaged = resolve_packaged_runtime(app, stop).has_value();
  return ready_file_dir(app, packaged);
}

namespace {

// Set-up from the ready file's folder on, on the main thread.
std::expected<void, std::string> finish_setup(fw::App& app,
                                              const std::expected<std::filesystem::path, std::string>& found_folder) {
  const fw::AppHandle handle = app.handle();
  if (!found_folder) return std::unexpected(found_folder.error());
  const std::filesystem::path& folder = *found_folder;
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);

  const std::uint16_t bind_port = bind_port_from_env();
  // The process id is taken before the clock is read.
  const auto pid = static_cast<std::uint32_t>(::getpid());
  std::string token = make_shutdown_token(pid, sys::read_wall_clock());

  // The framework's handlers look it up; the supervisor thread is handed a share.
  const auto state = std::make_shared<ShellState>(folder / kReadyFileName, std::move(token), bind_port);
  handle.manage(state);

  log_event(handle, log_events::app_setup,
            {{"ready_file", sys::path_text(state->ready_file)}, {"bind_port", std::to_string(state->bind_port)}});

  if (auto tray = build_tray(handle); !tray) return std::unexpected(std::move(tray.error()));

  start_supervisor_thread(handle, state);
  return {};
}

}  // namespace

std::expected<void, std::string> setup_app(fw::App& app) {
  // Finding the packaged runtime may mean waiting for another shell of this
  // user that unpacks it, and unpacking it: minutes, in the worst case. It
  // runs off the main thread, so that the window, a second launch and an
  // exit are served meanwhile; an exit then ends it, and the rest of set-up,
  // which would launch the runtime, never runs.
  app.continue_setup_off_main_thread([handle = app.handle()](const std::stop_token& stop) -> fw::SetupRest {
    return [found_folder = setup_ready_file_dir(handle, stop)](fw::App& app) { return finish_setup(app, found_folder); };
  });
  return {};
}

}  // namespace qv
