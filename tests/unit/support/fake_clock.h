#pragma once
// A clock for tests: time stands still until somebody sleeps on it, and a
// sleep advances it at once. Safe to share between threads.
#include <atomic>
#include <chrono>

#include "sys/clock.h"

namespace qv::test {

class FakeClock final : public sys::Clock {
 public:
  sys::MonotonicInstant now() const override { return sys::MonotonicInstant(std::chrono::nanoseconds(ticks_.load())); }
  void sleep_for(std::chrono::nanoseconds duration) const override { advance(duration); }
  void advance(std::chrono::nanoseconds duration) const { ticks_.fetch_add(duration.count()); }
  // The total time slept so far, from the clock's zero.
  std::chrono::nanoseconds elapsed() const { return std::chrono::nanoseconds(ticks_.load()); }

 private:
  mutable std::atomic<std::chrono::nanoseconds::rep> ticks_{0};
};

}  // namespace qv::test
