#pragma once
// Child processes: start, poll, wait, and the forced end of a process tree.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv::sys {

struct SpawnRequest {
  std::string program{};  // a bare name is searched on PATH
  std::vector<std::string> args{};  // arguments after the program name
  std::optional<std::filesystem::path> working_dir{};
  // Added to (or replacing in) the shell's own environment.
  std::vector<std::pair<std::string, std::string>> env_overrides{};
  bool null_stdout = false;  // otherwise inherited
  bool null_stderr = false;  // otherwise inherited
  // stdin is always the null device.
  bool own_process_group = true;
};

enum class ExitPoll { Running, Exited, Failed };

// A started child. Owns the right to reap it; destroying an unreaped child
// neither signals nor waits for it (the runtime must outlive shell state).
class ChildProcess {
 public:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() = default;

  std::uint32_t id() const { return static_cast<std::uint32_t>(pid_); }
  // Non-blocking: Exited once the child has ended (and is then reaped).
  ExitPoll try_wait();
  // Blocks until the child has ended and reaps it; false when waiting failed.
  bool wait();

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// Starts the program. The error is the system's description of the failure
// (strerror of the errno that process creation met).
std::expected<ChildProcess, std::string> spawn_process(const SpawnRequest& request);

// Forcibly ends `root` and all its descendants: stops the whole tree first
// (SIGSTOP, collected through /proc by parent pid) so nothing forks away, then
// SIGKILLs every member and root's process group. Returns when signals are sent.
void kill_process_tree(pid_t root);

}  // namespace qv::sys
