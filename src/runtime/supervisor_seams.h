#pragma once
// What the runtime threads read time from and how they ask the runtime's
// port, handed in so that tests can run the 45 s wait in no time.
#include <cstdint>
#include <functional>

#include "sys/clock.h"

namespace qv {

// True when "GET /status" to 127.0.0.1:port is answered with status 200.
// Blocks for the length of the exchange.
using StatusCheck = std::function<bool(std::uint16_t port)>;

// The real check: runtime_url_if_status_ok gives an address.
bool runtime_answers_status(std::uint16_t port);

struct SupervisorSeams {
  // Must outlive every thread it is handed to; the real clock is static.
  const sys::Clock& clock = sys::real_clock();
  StatusCheck status_ok = runtime_answers_status;
  // Runs in the launch with the child lock held, after the unpack and the
  // plan, right before the launch enters the start's gate for
  // runtime_spawn_prepare and the spawn: the latest point at which an exit
  // stops a launch.
  std::function<void()> before_launch_records;
};

}  // namespace qv
