#include "framework/stoppable_work.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

namespace {

using qv::fw::StoppableWork;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The application's end: every piece of work is told to stop, and the end
// waits for those that wind down but not past its bound for one that does not.
TEST(StoppableWork, TheEndStopsEveryLeaseAndWaitsOnlyWithinItsBound) {
  StoppableWork work;
  std::optional<StoppableWork::Lease> stuck(work.begin());
  std::thread winding_down([lease = work.begin()] {
    while (!lease.stop_token().stop_requested()) std::this_thread::sleep_for(1ms);
  });

  const auto t0 = Clock::now();
  EXPECT_FALSE(work.stop_all_and_wait(300ms)) << "a lease is still held";
  EXPECT_GE(Clock::now() - t0, 300ms);
  winding_down.join();
  EXPECT_TRUE(stuck->stop_token().stop_requested());

  stuck.reset();
  EXPECT_TRUE(work.stop_all_and_wait(0ms)) << "nothing held any more";
  EXPECT_TRUE(work.begin().stop_token().stop_requested()) << "work begun after the end is stopped at once";
}

TEST(StoppableWork, TheWaitEndsAsSoonAsTheLastLeaseGoes) {
  StoppableWork work;
  std::thread worker([lease = work.begin()] {
    while (!lease.stop_token().stop_requested()) std::this_thread::sleep_for(1ms);
  });
  const auto t0 = Clock::now();
  EXPECT_TRUE(work.stop_all_and_wait(30s));
  EXPECT_LT(Clock::now() - t0, 10s);
  worker.join();
}

}  // namespace
