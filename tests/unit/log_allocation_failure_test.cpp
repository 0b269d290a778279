// log_event under failing allocations. This file replaces the program's
// global operator new and delete, so it is linked into an executable of its
// own: in any other, the replacements would hide AddressSanitizer's reports of
// blocks freed by a different family than the one that allocated them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "shared/log_writer.h"
#include "support/log_home.h"

// One allocation on this thread fails once this many have succeeded (as a
// single huge request does); negative: none. The replacements route every
// plain operator new and delete through malloc and free, so that each block
// is still freed by the family that allocated it; array and aligned forms
// keep their defaults.
thread_local long allocations_until_failure = -1;

namespace {

void* counted_allocation(std::size_t size) noexcept {
  if (allocations_until_failure == 0) {
    allocations_until_failure = -1;
    return nullptr;
  }
  if (allocations_until_failure > 0) --allocations_until_failure;
  return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

// GCC takes a replaced delete's free() of what a replaced new took from
// malloc() for a mismatch; here the pairing is the point.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  if (void* block = counted_allocation(size)) return block;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return counted_allocation(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
#pragma GCC diagnostic pop

namespace {

// Each allocation of a call fails in turn: the call returns each time (no
// std::terminate on any thread that logs), and a record is written whole or
// not at all.
TEST(LogAllocationFailure, LosesOnlyTheRecord) {
  const qv::test::LogHome home;
  const auto app = qv::fw::AppHandle::detached(home.context());
  const qv::LogFields fields = {{"ready_file", "/r.json"}, {"bind_port", "7778"}};
  bool got_through = false;
  for (long allowed = 0; allowed < 10000 && !got_through; ++allowed) {
    allocations_until_failure = allowed;
    qv::log_event(app, qv::log_events::app_setup, fields);
    got_through = allocations_until_failure >= 0;  // the failure was never reached
    allocations_until_failure = -1;
  }
  ASSERT_TRUE(got_through) << "a call with room for all its allocations";
  const auto written = home.records();  // every line parses
  ASSERT_FALSE(written.empty());
  for (const auto& record : written) EXPECT_EQ(record["extra"]["event"], "app_setup");
}

}  // namespace
