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

}  // namespace qv
