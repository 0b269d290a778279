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

// Starts the program (posix_spawnp: a bare name is searched on PATH). The
// child gets stdin from /dev/null, only descriptors 0 to 2, an empty signal
// mask and a default SIGPIPE, and leads its own process group when asked.
// The error is the system's description of the failure (strerror of the errno
// that process creation met: a missing program or working folder included).
std::expected<ChildProcess, std::string> spawn_process(const SpawnRequest& request);

// Forcibly ends `root` and all its descendants: stops the whole tree first
// (SIGSTOP to root's process group and to every descendant found through /proc
// by parent pid, repeated until no new one appears) so nothing forks away or is
// re-parented before it is found, then SIGKILLs every member and root's process
// group. Returns when the signals are sent; reaping root is the caller's.
void kill_process_tree(pid_t root);

}  // namespace qv::sys
