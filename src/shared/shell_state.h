#pragma once
// The shell's one piece of process-wide state, registered by setup_app.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "shared/start_step_gate.h"
#include "sys/process.h"

namespace qv {

// The slot of the launched runtime process: a mutex with a poisoned mark.
// It guards the process handle and nothing else: it is held to read, poll,
// reap, end or store the process, and by the launch from its first test to
// storing its child (that launch's two records included, ahead of the
// spawn); never across another record, a page or a window request. A holder
// that unwinds with an exception poisons the slot for good; every later
// locker sees that.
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
  // What the runtime threads write, show or start about the start (every
  // record and page of the start and the wait, and the launch's records and
  // spawn) runs through here, so that none of it follows the exit's beginning.
  // Apart from the child slot: a step neither holds nor poisons it.
  StartStepGate start_steps;

  // The one claim of the exit clean-up: true for exactly one caller, which
  // then closes start_steps. Once it has returned true, no runtime process is
  // created and no step of the start runs: a launch that has not yet reached
  // its spawn finds the gate closed there; one inside it (creating the
  // process, writing its records, storing the child) is waited for. The wait
  // ends after kExitClaimWait at most; a process still created later gets
  // SIGTERM when the shell's process ends. The claim takes no lock; it is not
  // to be called from inside a step.
  bool claim_exit();

  // A process creation normally takes milliseconds and a step of the start
  // at most a log write's 100 ms lock wait; one held up longer than this does
  // not hold up the exit.
  static constexpr std::chrono::milliseconds kExitClaimWait{3000};
};

}  // namespace qv
