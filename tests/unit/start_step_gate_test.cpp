// The gate between the start's steps and the exit, on one thread: what a
// closed gate runs, and that a step which throws leaves it as one that
// returns. Closing it while another thread's step is inside is tested with
// the shutdown (runtime_shutdown_test).
#include "shared/start_step_gate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <new>

namespace {

using namespace std::chrono_literals;

TEST(StartStepGate, AThrowingStepLeavesTheGateAndAClosedGateRunsNothing) {
  qv::StartStepGate gate;
  int runs = 0;
  EXPECT_TRUE(gate.run_if_open([&] { ++runs; }));
  EXPECT_THROW(gate.run_if_open([]() -> void { throw std::bad_alloc(); }), std::bad_alloc);

  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(gate.close(3s)) << "the step that threw is still counted inside";
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);

  EXPECT_FALSE(gate.run_if_open([&] { ++runs; }));
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(gate.close(0ms)) << "a second close finds nothing inside";
}

}  // namespace
