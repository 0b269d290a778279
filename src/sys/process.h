#pragma once
// Child processes: start, poll, wait, and the forced end of a process tree.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sys/process_tree.h"
#include "sys/unique_fd.h"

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
  // The child becomes a subreaper (kept across exec): whatever it starts and
  // then orphans, a double-forked daemon included, is re-parented to the child
  // instead of to init, so it stays in the child's tree by parent pid for as
  // long as the child lives.
  bool adopt_orphans = false;
};

enum class ExitPoll { Running, Exited, Failed };

// A started child. It is reaped only by reap() or wait() (or when destroyed
// after it ended), so until then its pid stays reserved for it, and so does
// the id of the process group it leads: signalling either cannot reach a
// process that took over a reused id. A group lives no longer than its
// leader: reaping a child that leads its own group SIGKILLs whatever is left
// in that group first. Destroying a child that still runs neither signals nor
// waits for it.
class ChildProcess {
 public:
  // `pid` is a child of this process; `pidfd` refers to it (or is invalid,
  // and then its pid is used, which is exact as long as it is unreaped).
  ChildProcess(pid_t pid, UniqueFd pidfd, bool leads_group);
  explicit ChildProcess(pid_t pid) : ChildProcess(pid, UniqueFd(), false) {}
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  std::uint32_t id() const { return static_cast<std::uint32_t>(pid_); }
  // Non-blocking: Exited once the child has ended (it stays unreaped until
  // reap() or wait()); Failed when the pid is not an unreaped child of ours.
  ExitPoll try_wait();
  // Reaps an ended child (ending its group first, see above). True once it is
  // reaped; false while it runs or when the pid is not a child of ours.
  bool reap();
  // Blocks until the child has ended and reaps it as reap() does; false when
  // waiting failed.
  bool wait();
  // The forced end of kill_process_tree for this child, its process group
  // included when it leads one. Only while it is unreaped (exited or not);
  // nothing once reaped or when the pid is not a child of ours.
  void kill_tree();

 private:
  void release();

  pid_t pid_ = -1;
  UniqueFd pidfd_;
  bool leads_group_ = false;
  bool exited_ = false;
  bool reaped_ = false;
};

// Starts the program. A bare name is searched on the shell's PATH, and a file
// that is not an executable format is run by /bin/sh, as execvp does. The
// child gets stdin from /dev/null, only descriptors 0 to 2, an empty signal
// mask and every signal at its default action, leads its own process group
// when asked, and is sent SIGTERM when the shell's process ends, however it
// ends. All children are created by one thread that lives as long as the
// process (the kernel ties that signal to the creating thread). The error is
// the system's description of the failure (strerror of the errno met while
// creating or executing it: a missing program or working folder included).
std::expected<ChildProcess, std::string> spawn_process(const SpawnRequest& request);

}  // namespace qv::sys
