#include "sys/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <thread>

#include "sys/files.h"

namespace qv::sys {

bool lock_exclusive_within(int fd, std::chrono::milliseconds bound, std::chrono::microseconds step,
                           const std::stop_token& stop) {
  // Polled, so that the wait stays bounded and can be called off.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK || stop.stop_requested() || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(step);
  }
}

std::optional<FileLock> FileLock::acquire(const std::filesystem::path& file, std::chrono::milliseconds bound,
                                          const std::stop_token& stop) {
  UniqueFd fd = open_regular_file(file, O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
  if (!fd) return std::nullopt;
  // The step is small next to the work a holder does.
  if (!lock_exclusive_within(fd.get(), bound, std::chrono::milliseconds(20), stop)) return std::nullopt;
  return FileLock(std::move(fd));
}

}  // namespace qv::sys
