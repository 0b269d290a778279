#include "shared/start_step_gate.h"

#include <algorithm>
#include <thread>

namespace qv {

bool StartStepGate::close(std::chrono::milliseconds limit) {
  // Polled: the close happens once per process, and a step is over in
  // milliseconds (a log write waits at most 100 ms for its file lock; a
  // window request is only queued for the main thread).
  constexpr auto kPollPeriod = std::chrono::milliseconds(2);
  closed_.store(true);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (inside_.load() == 0) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kPollPeriod, deadline - now));
  }
}

}  // namespace qv
