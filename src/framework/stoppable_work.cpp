/*
 * Counts held leases under one mutex and wakes the waiter each time one is released. Every lease
 * and the StoppableWork share one stop source, so a single request_stop reaches all tokens,
 * including those handed out later.
 */
#include "framework/stoppable_work.h"

#include <utility>

namespace qv::fw {

struct StoppableWork::Lease::Shared {
  std::stop_source source;
  std::mutex mutex;
  std::condition_variable released;
  std::size_t held = 0;
};

StoppableWork::Lease::Lease(std::shared_ptr<Shared> shared, std::stop_token token)
    : shared_(std::move(shared)), token_(std::move(token)) {}

StoppableWork::Lease::Lease(Lease&& other) noexcept
    : shared_(std::move(other.shared_)), token_(std::move(other.token_)) {}

StoppableWork::Lease::~Lease() {
  // A moved-from lease owns no count, so its destruction releases nothing.
  if (!shared_) return;
  std::lock_guard lock(shared_->mutex);
  --shared_->held;
  shared_->released.notify_all();
}

StoppableWork::StoppableWork() : shared_(std::make_shared<Lease::Shared>()) {}

StoppableWork::Lease StoppableWork::begin() {
  {
    std::lock_guard lock(shared_->mutex);
    ++shared_->held;
  }
  return Lease(shared_, shared_->source.get_token());
}

bool StoppableWork::stop_all_and_wait(std::chrono::milliseconds bound) {
  shared_->source.request_stop();
  std::unique_lock lock(shared_->mutex);
  // The predicate is checked before any wait, so with no lease held this returns true at once.
  return shared_->released.wait_for(lock, bound, [&] { return shared_->held == 0; });
}

}  // namespace qv::fw
