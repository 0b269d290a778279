#pragma once
// Wall-clock and monotonic-clock readings in the forms the shell's records use.
#include <chrono>
#include <cstdint>
#include <string>

namespace qv::sys {

// The system wall clock as seconds and nanoseconds since 1970-01-01T00:00:00Z.
// A clock set before that instant reads as before_epoch with zero parts.
struct WallClockReading {
  bool before_epoch = false;
  std::uint64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
};

WallClockReading read_wall_clock();

using MonotonicInstant = std::chrono::steady_clock::time_point;

// Whole milliseconds of a duration: seconds * 1000 + nanoseconds / 1e6.
std::uint64_t whole_milliseconds(std::chrono::nanoseconds duration);

// whole_milliseconds(now - start) as decimal text, for `elapsed_ms` fields.
std::string elapsed_ms_text(MonotonicInstant start, MonotonicInstant now);

// The monotonic clock and sleeping, as a seam: the waits of the shell read
// time and sleep only through one of these, so tests can run a 45 s wait in
// no time with a clock that advances when it is slept on.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual MonotonicInstant now() const = 0;
  virtual void sleep_for(std::chrono::nanoseconds duration) const = 0;
};

// std::chrono::steady_clock and std::this_thread::sleep_for.
const Clock& real_clock();

}  // namespace qv::sys
