#include "shared/shell_state.h"

#include <algorithm>
#include <exception>
#include <thread>

namespace qv {

ChildSlot::Guard::Guard(ChildSlot& slot)
    : slot_(slot), lock_(slot.mutex_), uncaught_at_entry_(std::uncaught_exceptions()) {}

ChildSlot::Guard::~Guard() {
  // More exceptions in flight than at entry: this holder is being unwound, so
  // whatever it was doing to the slot may be half done.
  if (std::uncaught_exceptions() > uncaught_at_entry_) slot_.poisoned_.store(true);
}

bool ChildSlot::wait_until_free(std::chrono::milliseconds limit) {
  // Polled rather than a timed lock: ThreadSanitizer does not see the lock
  // that std::timed_mutex takes with a deadline, and the wait is rare.
  constexpr auto kPollPeriod = std::chrono::milliseconds(5);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (mutex_.try_lock()) {
      mutex_.unlock();
      return true;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kPollPeriod, deadline - now));
  }
}

bool ShellState::claim_exit() {
  bool expected = false;
  if (!exit_handled.compare_exchange_strong(expected, true)) return false;
  // Both flags are sequentially consistent: either the launch's last exit
  // test sees this claim, or this load sees spawn_begun and the wait below
  // covers the spawn. Without spawn_begun the lock may be held by a launch
  // that is still unpacking, which the exit does not wait for.
  if (spawn_begun.load()) (void)child.wait_until_free(kExitClaimWait);
  return true;
}

}  // namespace qv
