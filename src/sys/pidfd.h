#pragma once
// Process descriptors: a handle on one process that a reused pid cannot fool.
// Through syscall(): glibc 2.36's <sys/pidfd.h> lacks C linkage for C++.
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace qv::sys {

// A new pidfd for the process, or -1 (errno set) when it is gone or the
// kernel has none.
inline int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U)); }

// Sends the signal to exactly the process the pidfd names; false when it has
// been reaped (ESRCH) or the call fails.
inline bool pidfd_signal(int pidfd, int signal) {
  return ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0U) == 0;
}

}  // namespace qv::sys
