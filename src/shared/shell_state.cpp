#include "shared/shell_state.h"

#include <exception>

namespace qv {

ChildSlot::Guard::Guard(ChildSlot& slot)
    : slot_(slot), lock_(slot.mutex_), uncaught_at_entry_(std::uncaught_exceptions()) {}

ChildSlot::Guard::~Guard() {
  // More exceptions in flight than at entry: this holder is being unwound, so
  // whatever it was doing to the slot may be half done.
  if (std::uncaught_exceptions() > uncaught_at_entry_) slot_.poisoned_.store(true);
}

bool ShellState::claim_exit() {
  bool expected = false;
  if (!exit_handled.compare_exchange_strong(expected, true)) return false;
  // A launch still unpacking holds only the child slot and will find the gate
  // closed; only what is inside the gate is waited for.
  (void)start_steps.close(kExitClaimWait);
  return true;
}

}  // namespace qv
