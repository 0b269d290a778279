#include "sys/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <thread>

#include "sys/files.h"

namespace qv::sys {

std::optional<FileLock> FileLock::acquire(const std::filesystem::path& file, std::chrono::milliseconds bound) {
  UniqueFd fd = open_regular_file(file, O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
  if (!fd) return std::nullopt;
  // Polled, so that the wait stays bounded; the step is small next to the
  // work a holder does.
  constexpr auto kStep = std::chrono::milliseconds(20);
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return FileLock(std::move(fd));
    if (errno != EWOULDBLOCK && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(kStep);
  }
}

}  // namespace qv::sys
