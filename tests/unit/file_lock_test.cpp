/*
 * Checks FileLock::acquire, which takes a lock on a path within a time bound. A second taker waits
 * out its bound and fails, or succeeds once the holder lets go. A stop token cuts the wait short,
 * and a symlink or FIFO at the path is refused.
 */
#include "sys/file_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <stop_token>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using qv::sys::FileLock;
using namespace std::chrono_literals;

TEST(FileLock, ASecondHolderWaitsForTheFirstWithinItsBound) {
  qv::test::TempDir tmp{"qv-lock"};
  const fs::path file = tmp / "lock";
  // A bound of 0ms still takes a free lock.
  auto first = FileLock::acquire(file, 0ms);
  ASSERT_TRUE(first);

  const auto t0 = Clock::now();
  EXPECT_FALSE(FileLock::acquire(file, 200ms)) << "held elsewhere";
  // The refused call used up its whole 200ms bound rather than failing at once, even though the
  // holder is in this same process.
  EXPECT_GE(Clock::now() - t0, 200ms);

  auto waiter = std::async(std::launch::async, [&] { return FileLock::acquire(file, 30s).has_value(); });
  // Still pending after 100ms, so the waiter is blocked on the held lock; emptying `first` must
  // then let it through well within 30s.
  EXPECT_EQ(waiter.wait_for(100ms), std::future_status::timeout);
  first.reset();
  EXPECT_TRUE(waiter.get()) << "taken once the first let go";
}

TEST(FileLock, AStopRequestEndsTheWaitLongBeforeItsBound) {
  qv::test::TempDir tmp{"qv-lock"};
  const fs::path file = tmp / "lock";
  auto first = FileLock::acquire(file, 0ms);
  ASSERT_TRUE(first);

  std::stop_source stop;
  auto waiter = std::async(std::launch::async, [&] { return FileLock::acquire(file, 120s, stop.get_token()).has_value(); });
  EXPECT_EQ(waiter.wait_for(100ms), std::future_status::timeout) << "waits while the lock is held";
  stop.request_stop();
  // Ten seconds against a 120s bound: the stop, not the bound, ended the wait.
  ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready) << "still waiting after the stop";
  EXPECT_FALSE(waiter.get()) << "a stopped wait does not take the lock";

  // A stop is no reason to refuse a free lock.
  first.reset();
  EXPECT_TRUE(FileLock::acquire(file, 0ms, stop.get_token()));
}

TEST(FileLock, RefusesALinkOrAFifoInTheFilesPlace) {
  qv::test::TempDir tmp{"qv-lock"};
  fs::create_symlink(tmp / "elsewhere", tmp / "link");
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
  EXPECT_FALSE(FileLock::acquire(tmp / "link", 0ms));
  // The link dangles, so a file at its target would show the lock file was opened through it.
  EXPECT_FALSE(fs::exists(tmp / "elsewhere")) << "nothing created through the link";
  EXPECT_FALSE(FileLock::acquire(tmp / "fifo", 0ms));
}

}  // namespace
