#pragma once
// The gate between the runtime's start and the exit: a step of the start (a
// record, a page, the runtime's spawn) runs only while the gate is open, and
// closing it waits for the steps already inside. It is not a lock: steps do
// not exclude each other, nothing waits to enter, and a step that throws
// leaves the gate as one that returns, marking nothing.
#include <atomic>
#include <chrono>
#include <utility>

namespace qv {

class StartStepGate {
 public:
  // Runs step() unless the gate is closed; false when it is (the step does
  // not run then). Never blocks. Once close() has returned true, no step runs
  // any more and none is still running. A step must not wait for the thread
  // that closes the gate (the main thread, at exit): the close would wait for
  // it until its limit. Exceptions from step() propagate.
  template <class Step>
  bool run_if_open(Step&& step) {
    const Inside inside(*this);
    if (closed_.load()) return false;
    std::forward<Step>(step)();
    return true;
  }

  // Closes the gate for good, then waits until no step is inside it, or until
  // `limit` has passed (false then: a step still inside may finish later).
  // Not to be called from inside a step.
  bool close(std::chrono::milliseconds limit);

 private:
  // Entering counts before the closed test and closing sets the flag before
  // it looks at the count (both sequentially consistent), so either the step
  // sees the gate closed or the close sees the step inside.
  class Inside {
   public:
    explicit Inside(StartStepGate& gate) : gate_(gate) { gate_.inside_.fetch_add(1); }
    ~Inside() { gate_.inside_.fetch_sub(1); }
    Inside(const Inside&) = delete;
    Inside& operator=(const Inside&) = delete;

   private:
    StartStepGate& gate_;
  };

  std::atomic<bool> closed_{false};
  std::atomic<int> inside_{0};
};

}  // namespace qv
