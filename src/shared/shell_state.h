#pragma once
// The shell's one piece of process-wide state, registered by setup_app.
#include <atomic>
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
  // Set by launch_runtime from before it takes the child lock until after it
  // has released it, so that an exit arriving mid-launch waits (for a bounded
  // time) for the launch instead of leaving a freshly started runtime behind.
  std::atomic<bool> launch_in_progress{false};

  // The one claim of the exit clean-up: true for exactly one caller.
  bool claim_exit() {
    bool expected = false;
    return exit_handled.compare_exchange_strong(expected, true);
  }
};

}  // namespace qv
