#pragma once
// Work that runs off the main thread and that the application's end calls
// off: once the Exit event has been delivered, every piece under way is asked
// to stop, and the process waits a short bound for them to wind down (to
// remove what they had half made) before it ends.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <stop_token>

namespace qv::fw {

class StoppableWork {
 public:
  // Ample for a piece of work to see its stop and clean up after itself;
  // a piece that takes longer is cut short by the process's end.
  static constexpr std::chrono::milliseconds kEndWait{2000};

  // Held while one piece of work runs. Its token is stopped at the
  // application's end, and the end waits (within its bound) for the lease to
  // be released.
  class Lease {
   public:
    ~Lease();
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&&) = delete;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    std::stop_token stop_token() const { return token_; }

   private:
    friend class StoppableWork;
    struct Shared;
    Lease(std::shared_ptr<Shared> shared, std::stop_token token);

    std::shared_ptr<Shared> shared_;  // null once moved from
    std::stop_token token_;
  };

  StoppableWork();

  // Any thread. A lease begun after stop_all_and_wait has its token stopped
  // already.
  Lease begin();

  // Asks every lease's work to stop, then waits until none is held or
  // `bound` has passed; false then. Called once, at the application's end.
  bool stop_all_and_wait(std::chrono::milliseconds bound);

 private:
  std::shared_ptr<Lease::Shared> shared_;
};

}  // namespace qv::fw
