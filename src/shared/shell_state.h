#pragma once
// The shell's one piece of process-wide state, registered by setup_app.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "sys/process.h"

namespace qv {

// The slot of the launched runtime process: a mutex with a poisoned mark.
// A holder that unwinds with an exception poisons the slot for good; every
// later locker sees that.
class ChildSlot {
 public:
  class Guard {
   public:
    explicit Guard(ChildSlot& slot);
    ~Guard();  // poisons the slot when destroyed during stack unwinding
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    bool poisoned() const { return slot_.poisoned_.load(); }
    // The stored process; meaningless while poisoned.
    std::optional<sys::ChildProcess>& child() { return slot_.child_; }

   private:
    ChildSlot& slot_;
    std::unique_lock<std::mutex> lock_;
    int uncaught_at_entry_;
  };

  Guard lock() { return Guard(*this); }
  // Returns once nobody holds the slot (polled every few milliseconds), or
  // after `limit`; false then.
  bool wait_until_free(std::chrono::milliseconds limit);
  // For tests: mark the slot poisoned as a failed holder would.
  void poison_for_test() { poisoned_.store(true); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  std::optional<sys::ChildProcess> child_;
};

struct ShellState {
  ShellState(std::filesystem::path ready_file, std::string shutdown_token, std::uint16_t bind_port)
      : ready_file(std::move(ready_file)), shutdown_token(std::move(shutdown_token)), bind_port(bind_port) {}

  const std::filesystem::path ready_file;  // fixed at registration
  const std::string shutdown_token;        // fixed; never logged or shown
  ChildSlot child;                         // the launched runtime, if any
  const std::uint16_t bind_port;           // fixed at registration

  std::atomic<bool> quit_requested{false};    // set by the quit item only
  std::atomic<bool> exit_handled{false};      // claimed by compare-and-exchange
  std::atomic<bool> runtime_is_ready{false};  // readiness wait or attach
  std::atomic<bool> runtime_owned{false};     // launch sets; attach clears
  // Set by launch_runtime, under the child lock, right before its last test
  // of exit_handled, which comes ahead of its records and of creating the
  // runtime process; never cleared.
  std::atomic<bool> spawn_begun{false};

  // The one claim of the exit clean-up: true for exactly one caller. Once it
  // has returned true, no runtime process is created and no step taken
  // through unless_exiting runs: a launch that has not yet reached its last
  // exit test sees the claim there; one past it (spawn_begun) holds the child
  // lock until its child is stored, and the claim waits for that lock, which
  // also covers a step under way after such a launch. The wait ends after
  // kExitClaimWait at most; a process still created later gets SIGTERM when
  // the shell's process ends. Not to be called with the child lock held.
  bool claim_exit();

  // Runs step(guard) with the child lock held unless the exit has been
  // claimed; false when it has (the step does not run then). What a runtime
  // thread writes or shows about the start goes through here, so that none
  // of it follows the exit's beginning.
  template <class Step>
  bool unless_exiting(Step&& step) {
    ChildSlot::Guard guard = child.lock();
    if (exit_handled.load()) return false;
    step(guard);
    return true;
  }

  // A process creation normally takes milliseconds; one held up longer than
  // this does not hold up the exit.
  static constexpr std::chrono::milliseconds kExitClaimWait{3000};
};

}  // namespace qv
