/*
 * Reads the wall clock in the shell's record form, converts durations to whole milliseconds, and
 * provides the steady-clock Clock that real_clock shares as one instance.
 */
#include "sys/clock.h"

#include <time.h>

#include <thread>

namespace qv::sys {

WallClockReading read_wall_clock() {
  timespec now{};
  // A failed read is reported the same way as a clock set before the epoch.
  if (clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec < 0) return {.before_epoch = true};
  return {.before_epoch = false,
          .seconds = static_cast<std::uint64_t>(now.tv_sec),
          .nanoseconds = static_cast<std::uint32_t>(now.tv_nsec)};
}

std::uint64_t whole_milliseconds(std::chrono::nanoseconds duration) {
  // Zero or negative durations give 0. Example: 2'345'678'901 ns splits into 2 s and 345'678'901
  // ns, giving 2000 + 345 = 2345.
  if (duration.count() <= 0) return 0;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
  const auto nanos = duration - seconds;
  return static_cast<std::uint64_t>(seconds.count()) * 1000 + static_cast<std::uint64_t>(nanos.count()) / 1'000'000;
}

std::string elapsed_ms_text(MonotonicInstant start, MonotonicInstant now) {
  return std::to_string(whole_milliseconds(now - start));
}

namespace {

class SteadyClock final : public Clock {
 public:
  MonotonicInstant now() const override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::nanoseconds duration) const override { std::this_thread::sleep_for(duration); }
};

}  // namespace

const Clock& real_clock() {
  static const SteadyClock clock;
  return clock;
}

}  // namespace qv::sys
