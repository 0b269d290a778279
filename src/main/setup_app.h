#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "framework/builder.h"
#include "shared/default_port.h"
#include "sys/clock.h"

namespace qv {

// The set-up hook. Its first step (setup_ready_file_dir, which may wait for
// the unpack lock and unpack) runs off the main thread; the rest follows on
// the main thread once it is done: the ready-file folder, port, token,
// ShellState, app_setup, tray, supervisor thread. After an exit request the
// rest does not run.
std::expected<void, std::string> setup_app(fw::App& app);

// The folder of the ready file: client_runtime_data_dir when a packaged
// runtime exists; otherwise the log folder, else the local data folder, else
// the per-user temporary folder. Only computes the path. The error is the
// temporary folder's, when it was needed and cannot be used.
std::expected<std::filesystem::path, std::string> ready_file_dir(const fw::AppHandle& app,
                                                                 bool packaged_runtime_found);

// Set-up's folder decision: fails when the per-user base folder or the ready
// file's folder needs the temporary folder and it cannot be used, before the
// packaged runtime is looked for (so nothing is unpacked and no runtime is
// started). Otherwise resolves the packaged runtime (which may unpack it;
// `stop` calls that off) and gives the ready file's folder.
std::expected<std::filesystem::path, std::string> setup_ready_file_dir(const fw::AppHandle& app,
                                                                       const std::stop_token& stop = {});

inline constexpr std::string_view kReadyFileName = "desktop-shell-ready.json";

// QUORVALE_CLIENT_BIND_PORT's rule: optional '+', ASCII digits, 0..65535.
std::optional<std::uint16_t> parse_bind_port(std::string_view text);
// The port set-up uses: the parsed variable, else 7778.
std::uint16_t bind_port_from_env();

// The fixed nine-character prefix of every shutdown token.
inline constexpr std::string_view kShutdownTokenPrefix = "qv-shell-";
// prefix + pid in lower-case hex + "-" + nanoseconds since 1970 in hex (0 before).
std::string make_shutdown_token(std::uint32_t pid, const sys::WallClockReading& clock);

}  // namespace qv
