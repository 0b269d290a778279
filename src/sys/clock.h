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
std::string elapsed_ms_text(MonotonicInstant start);

}  // namespace qv::sys
