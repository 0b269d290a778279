// The single-instance guard against a primary instance that ends while a
// later launch waits on it.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "framework/bus_name_owner.h"
#include "framework/gobject_ptr.h"
#include "framework/single_instance.h"
#include "sys/process.h"

namespace {

using namespace std::chrono_literals;
using qv::fw::SingleInstanceGuard;

// A primary that holds a later launch's command line for `argv[2]` seconds
// and then leaves the bus without answering it.
constexpr const char* kPrimaryThatEndsHoldingTheCall = R"(
import os, sys, time
from gi.repository import Gio, GLib
app = Gio.Application(application_id=sys.argv[1], flags=Gio.ApplicationFlags.HANDLES_COMMAND_LINE)
def on_command_line(app, command_line):
    time.sleep(float(sys.argv[2]))
    os._exit(0)
app.connect("command-line", on_command_line)
app.register(None)
GLib.MainLoop().run()
)";

TEST(SingleInstanceGuard, ALaunchThatSawThePrimaryGoRegistersEvenPastItsLimit) {
  const std::string identifier = "com.quorvale.test.guard" + std::to_string(::getpid());
  auto primary = qv::sys::spawn_process({.program = "/usr/bin/python3",
                                         .args = {"-c", kPrimaryThatEndsHoldingTheCall, identifier, "2"}});
  ASSERT_TRUE(primary) << primary.error();
  auto bus = qv::fw::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  ASSERT_TRUE(bus);
  const auto registered_by = std::chrono::steady_clock::now() + 30s;
  while (!qv::fw::bus_name_owner(bus.get(), identifier)) {
    ASSERT_LT(std::chrono::steady_clock::now(), registered_by) << "the primary did not register";
    ASSERT_EQ(primary->try_wait(), qv::sys::ExitPoll::Running) << "the primary ended before it registered";
    std::this_thread::sleep_for(20ms);
  }

  // The hand-over outlasts the limit: the primary goes only after it.
  auto guard = SingleInstanceGuard::acquire(identifier, 500ms);
  ASSERT_TRUE(guard) << guard.error();
  EXPECT_EQ(qv::fw::bus_name_owner(bus.get(), identifier),
            std::string(g_dbus_connection_get_unique_name(bus.get())));
  EXPECT_TRUE(primary->wait());
}

}  // namespace
