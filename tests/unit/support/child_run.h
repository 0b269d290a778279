#pragma once
// Runs a piece of code under test in a forked child, so that a hang, a crash
// or a runaway read stays out of the test process.
//
//   auto code = qv::test::exit_code_in_child([&] { return read() ? 1 : 0; }, 5s);
//   ASSERT_TRUE(code.has_value()) << "did not end in time";
//
// Call it only while the test process runs no other thread: the child starts
// with a copy of just the calling one.
#include <chrono>
#include <functional>
#include <optional>

namespace qv::test {

// The work's result as the child's exit code (0 to 255); nullopt when the
// child did not end within the limit (it is then killed) or ended by a signal.
std::optional<int> exit_code_in_child(const std::function<int()>& work, std::chrono::milliseconds limit);

}  // namespace qv::test
