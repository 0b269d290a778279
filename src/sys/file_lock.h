#pragma once
// An exclusive flock(2) on a lock file, held for the object's life. Every
// holder opens the file afresh, so other processes and other threads of this
// one take turns alike; the lock goes with the descriptor, also when its
// process is killed.
#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>

#include "sys/unique_fd.h"

namespace qv::sys {

// Takes an exclusive flock on the descriptor, trying again every `step`
// without blocking until `bound` has passed. False when the bound passes,
// when `stop` is requested (seen within one step), or when the descriptor
// cannot be locked. Closing the descriptor releases the lock.
bool lock_exclusive_within(int fd, std::chrono::milliseconds bound, std::chrono::microseconds step,
                           const std::stop_token& stop = {});

class FileLock {
 public:
  // Creates the file when missing (0600) and takes the lock, trying again
  // without blocking until `bound` has passed. nullopt when the bound passes,
  // when `stop` is requested meanwhile (seen within 20 ms), or when the path
  // is a link or not a regular file or cannot be locked.
  static std::optional<FileLock> acquire(const std::filesystem::path& file, std::chrono::milliseconds bound,
                                         const std::stop_token& stop = {});

 private:
  explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}

  UniqueFd fd_;  // closing it releases the lock
};

}  // namespace qv::sys
