#pragma once
// Runs the cases of a table each on a thread of its own and waits for all:
// cases that wait out a real deadline then wait it out together, not one
// after another. Each case runs under a SCOPED_TRACE of its name; a fatal
// assertion ends only its own case.
//
//   qv::test::run_side_by_side(cases, [](const Case& c) { ... });
//
// Only for cases that share no state but what the body makes thread-safe.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace qv::test {

template <class Case, class Body>
void run_side_by_side(const std::vector<Case>& cases, const Body& body) {
  std::vector<std::jthread> runs;
  runs.reserve(cases.size());
  for (const Case& c : cases) {
    runs.emplace_back([&c, &body] {
      SCOPED_TRACE(c.name);
      body(c);
    });
  }
}

}  // namespace qv::test
