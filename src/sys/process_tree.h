#pragma once
// The forced end of process trees: found through /proc by parent pid, stopped
// before they are killed, and reached through pidfds once they may have been
// re-parented away.
#include <sys/types.h>

#include <cstddef>
#include <vector>

#include "sys/unique_fd.h"

namespace qv::sys {

// Forcibly ends `root` and all its descendants: stops the whole tree first
// (SIGSTOP to root's process group and to every descendant found through /proc
// by parent pid, repeated until no new one appears) so nothing forks away or is
// re-parented before it is found, then SIGKILLs every member and root's process
// group. Returns when the signals are sent; reaping root is the caller's.
// `root` must be an unreaped child of the caller (so that its pid and group id
// are its own); nothing is done for a pid below 2.
void kill_process_tree(pid_t root);

// The descendants of a process at one moment, each held by a pidfd: ending
// them later reaches exactly those processes, wherever they have been
// re-parented meanwhile, and never a process that took over a freed pid.
class ProcessTreeSnapshot {
 public:
  ProcessTreeSnapshot() = default;
  // Every descendant of `root` found through /proc by parent pid, `root`
  // itself excluded; a process that ends while it is being taken is left out.
  static ProcessTreeSnapshot of_descendants(pid_t root);

  std::size_t size() const { return members_.size(); }
  // Stops every member that is still alive and, as kill_process_tree does,
  // every live descendant of theirs, then SIGKILLs them all.
  void kill_all() const;

 private:
  struct Member {
    pid_t pid;
    UniqueFd pidfd;
  };
  std::vector<Member> members_;
};

// A process to signal: through its pidfd when it has one (>= 0), else by pid.
struct SignalTarget {
  pid_t pid;
  int pidfd;
};

// The forced end of kill_process_tree for several roots at once: every root
// that still exists and all their descendants are stopped, then SIGKILLed,
// and so is the process group `group` when it is above 1. The caller
// guarantees that the group id is not one that may have been reused.
void end_process_trees(const std::vector<SignalTarget>& roots, pid_t group);

}  // namespace qv::sys
