/*
 * Exercises the runtime shutdown sequence against real child processes and a scripted loopback
 * HTTP server. Helpers store a spawned process in the shell state's child slot as a launch would,
 * collect the log records whose event starts with runtime_shutdown, and build the exact bytes the
 * shutdown POST must carry. Cases cover polling and the bounded wait on the slot, poisoning of the
 * slot guard when its holder unwinds, how request_runtime_shutdown classifies answers and
 * deadlines, and which of skip, request or fast path shutdown_runtime takes from runtime_owned,
 * runtime_is_ready and a launch holding the slot. A FakeClock passes waits at once and totals
 * them, so the length of a pause can be checked without waiting.
 */
#include "runtime/runtime_shutdown.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_clock.h"
#include "support/loopback_server.h"
#include "support/runtime_test_env.h"
#include "support/side_by_side.h"
#include "sys/process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qv::ShutdownRequestResult;
using qv::sys::SpawnRequest;
using qv::test::ConnectionScript;
using qv::test::FakeClock;
using qv::test::LoopbackServer;
using qv::test::process_gone;
using qv::test::run_side_by_side;
using qv::test::ShellFixture;
using qv::test::wait_until;

// Passed both to ShellFixture and to request_runtime_shutdown; expected_request checks that it
// reappears unaltered in the shutdown header.
constexpr const char* kToken = "qv-shell-1a-5f3e";

// Stores a started child in the slot as a launch would; returns its pid.
pid_t store_child(qv::ShellState& state, SpawnRequest request) {
  // The request is taken by value, so these flags change only this copy, never the caller's
  // SpawnRequest.
  request.null_stdout = true;
  request.null_stderr = true;
  request.adopt_orphans = true;
  auto child = qv::sys::spawn_process(request);
  // EXPECT rather than ASSERT, so the helper can still return a pid_t; a failed spawn is reported
  // and -1 returned without touching the slot.
  EXPECT_TRUE(child.has_value()) << child.error();
  if (!child) return -1;
  pid_t pid = static_cast<pid_t>(child->id());
  // The guard is a temporary released at the end of this statement, so the slot is free again when
  // the helper returns.
  state.child.lock().child() = std::move(*child);
  return pid;
}

// Thirty seconds outlives any case; callers pass "0" or "0.3" when they need a child that ends by
// itself.
pid_t store_sleeper(qv::ShellState& state, const char* seconds = "30") {
  return store_child(state, SpawnRequest{.program = "sleep", .args = {seconds}});
}

// Locks the slot only for the check; true when no child object is stored, whatever became of the
// process.
bool slot_empty(qv::ShellState& state) { return !state.child.lock().child().has_value(); }

// Ends whatever a test left in the slot.
void clean_slot(qv::ShellState& state) {
  // The guard is held across the kill, the reap and the reset, so no other thread sees a killed
  // but unreaped child in the slot.
  auto slot = state.child.lock();
  if (!slot.child()) return;
  // Kills the whole tree, then waits, so the child is reaped and leaves no zombie behind.
  qv::sys::kill_process_tree(static_cast<pid_t>(slot.child()->id()));
  slot.child()->wait();
  slot.child().reset();
}

// Keeps the log's order; only records whose event begins with runtime_shutdown are kept.
std::vector<nlohmann::json> shutdown_records(const ShellFixture& shell) {
  std::vector<nlohmann::json> records;
  for (auto& record : shell.log_records()) {
    // Each record is expected to carry a string event; nlohmann throws on the conversion
    // otherwise.
    std::string event = record["extra"]["event"];
    if (event.starts_with("runtime_shutdown")) records.push_back(record);
  }
  return records;
}

std::string expected_request(std::uint16_t port, const std::string& token) {
  return "POST /client/shutdown HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nConnection: close\r\nContent-Length: 0\r\nx-qv-shell-shutdown-token: " + token + "\r\n\r\n";
}

TEST(ChildSlotOperations, ChildIsRunningPollsAndReaps) {
  ShellFixture shell;
  qv::ShellState& state = shell.state();
  // An empty slot counts as not running.
  EXPECT_FALSE(qv::child_is_running(state));

  pid_t pid = store_sleeper(state);
  EXPECT_TRUE(qv::child_is_running(state));
  EXPECT_FALSE(slot_empty(state));
  ::kill(pid, SIGKILL);
  // Polling alone must notice the exit, empty the slot and reap the process.
  EXPECT_TRUE(wait_until([&] { return !qv::child_is_running(state); }, 5s));
  EXPECT_TRUE(slot_empty(state));
  // A /proc entry that remains would be a zombie: the process was never waited on.
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid))) << "the exited child was not reaped";
}

TEST(ChildSlotOperations, WaitForChildExitIsBoundedAndReaps) {
  ShellFixture shell;
  qv::ShellState& state = shell.state();
  // With nothing stored there is nothing to wait on, so the call returns without pausing.
  qv::wait_for_child_exit(state, 10s);  // empty slot: returns at once

  // A child that exits after 300 ms on the real clock must end the wait long before its 10 s
  // limit, leaving the slot empty.
  store_sleeper(state, "0.3");
  auto start = std::chrono::steady_clock::now();
  qv::wait_for_child_exit(state, 10s);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(slot_empty(state));

  // A 30 s child outlives the limit: the fake clock must show the pauses summing to exactly 10 s,
  // and the child stays stored.
  store_sleeper(state);
  FakeClock clock;
  qv::wait_for_child_exit(state, 10s, clock);
  EXPECT_EQ(clock.elapsed(), 10s) << "no pause runs past the limit";
  EXPECT_TRUE(qv::child_is_running(state)) << "the limit passed; the child stays";
  clean_slot(state);
}

TEST(ChildSlotOperations, PoisonedSlotReportsNothingRunning) {
  ShellFixture shell;
  qv::ShellState& state = shell.state();
  pid_t pid = store_sleeper(state);
  // After poisoning, child_is_running reports false and the wait returns without reaping; the
  // child is neither removed nor ended.
  state.child.poison_for_test();
  EXPECT_FALSE(qv::child_is_running(state));
  qv::wait_for_child_exit(state, 10s);
  EXPECT_FALSE(slot_empty(state));
  EXPECT_FALSE(process_gone(pid));
  clean_slot(state);
}

TEST(ChildSlotGuard, UnwindingHolderPoisonsTheSlot) {
  qv::ChildSlot slot;
  EXPECT_FALSE(slot.lock().poisoned());
  try {
    // The guard is destroyed while the runtime_error unwinds past it, which marks the slot
    // poisoned for every later lock.
    auto guard = slot.lock();
    throw std::runtime_error("holder fails");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(slot.lock().poisoned());
  // A guard taken while another exception is already in flight (by a
  // destructor that the unwinding runs) poisons only if it is itself unwound.
  qv::ChildSlot other;
  struct Probe {
    qv::ChildSlot& slot;
    ~Probe() {
      // The destructor runs during the unwinding of "outer", so one exception is in flight both
      // when this guard is made and when it is destroyed.
      EXPECT_EQ(std::uncaught_exceptions(), 1);
      auto guard = slot.lock();
    }
  };
  try {
    Probe probe{other};
    throw std::runtime_error("outer");
  } catch (const std::runtime_error&) {
  }
  // The exception count is the same at the guard's creation and destruction, so the guard does not
  // count as unwound and no poison is set.
  EXPECT_FALSE(other.lock().poisoned());
}

// Accepted only when the first twelve bytes read "HTTP/1.1 200" or "HTTP/1.1 202": "2000" passes
// on its prefix, while HTTP/1.0, 204, an eleven-byte answer and an empty one are Rejected; a reset
// makes any answer Unreachable.
TEST(RequestRuntimeShutdown, JudgesTheFirstTwelveBytesOfTheAnswer) {
  struct Case {
    const char* name;
    ConnectionScript script;
    ShutdownRequestResult result;
  };
  const std::vector<Case> cases = {
      {"200", {.answer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}, ShutdownRequestResult::Accepted},
      {"202", {.answer = "HTTP/1.1 202 Accepted\r\n\r\n"}, ShutdownRequestResult::Accepted},
      {"exactly twelve bytes", {.answer = "HTTP/1.1 202"}, ShutdownRequestResult::Accepted},
      {"2000 still starts with 200", {.answer = "HTTP/1.1 2000 odd\r\n\r\n"}, ShutdownRequestResult::Accepted},
      {"HTTP/1.0 200", {.answer = "HTTP/1.0 200 OK\r\n\r\n"}, ShutdownRequestResult::Rejected},
      {"401", {.answer = "HTTP/1.1 401 Unauthorized\r\n\r\n"}, ShutdownRequestResult::Rejected},
      {"204", {.answer = "HTTP/1.1 204 No Content\r\n\r\n"}, ShutdownRequestResult::Rejected},
      {"short answer", {.answer = "HTTP/1.1 20"}, ShutdownRequestResult::Rejected},
      {"closed without an answer", {.answer = ""}, ShutdownRequestResult::Rejected},
      {"reset after the answer: not read to its end",
       {.answer = "HTTP/1.1 200 OK\r\n\r\n", .after_answer = qv::test::AfterAnswer::Reset},
       ShutdownRequestResult::Unreachable},
      {"reset before any answer", {.answer = "", .after_answer = qv::test::AfterAnswer::Reset},
       ShutdownRequestResult::Unreachable},
  };
  run_side_by_side(cases, [](const Case& c) {
    // Each case gets a server and port of its own.
    LoopbackServer server(c.script);
    // Names are compared rather than enum values, so a failure prints readable results.
    EXPECT_EQ(qv::shutdown_result_name(qv::request_runtime_shutdown(server.port(), " padded token ")),
              qv::shutdown_result_name(c.result));
    ASSERT_TRUE(server.wait_for_requests(1, 2s));
    // The whole request is checked byte for byte, including the untrimmed token.
    EXPECT_EQ(server.requests().at(0), expected_request(server.port(), " padded token "));
  });
}

// An answer counts only once the runtime has closed the connection. The exit
// runs on the main thread: a runtime that falls silent ends the request after
// 2 s, one that keeps sending by the one deadline of 900 ms + 2 s + 2 s,
// whatever it had answered by then.
TEST(RequestRuntimeShutdown, AnAnswerCountsOnlyOnceTheRuntimeCloses) {
  struct Case {
    const char* name;
    ConnectionScript script;
    ShutdownRequestResult result;
    // The least time the call may take; the silent cases end on a 2 s silence limit, the endless
    // ones on the overall 4900 ms deadline.
    std::chrono::steady_clock::duration at_least;
  };
  // Content-Length 2 matches the "ok" body that the cases append or send later.
  const std::string accepted = "HTTP/1.1 202 Accepted\r\nContent-Length: 2\r\n\r\n";
  const std::vector<Case> cases = {
      {"202, then closed", {.answer = accepted + "ok"}, ShutdownRequestResult::Accepted, 0ms},
      {"head, then body 50 ms later, then closed",
       {.answer = accepted, .answer_tail = "ok", .tail_delay = 50ms},
       ShutdownRequestResult::Accepted,
       50ms},
      {"202, then kept open and silent",
       {.answer = accepted + "ok", .after_answer = qv::test::AfterAnswer::HoldOpen},
       ShutdownRequestResult::Unreachable,
       2s},
      {"404, then kept open and silent",
       {.answer = "HTTP/1.1 404 Not Found\r\n\r\n", .after_answer = qv::test::AfterAnswer::HoldOpen},
       ShutdownRequestResult::Unreachable,
       2s},
      {"an endless 202 answer", {.answer = accepted, .repeat_answer = true}, ShutdownRequestResult::Unreachable,
       4900ms},
      {"202 trickled for ever, 1 byte every 100 ms",
       {.answer = accepted, .trickle_period = 100ms, .repeat_answer = true},
       ShutdownRequestResult::Unreachable,
       4900ms},
      {"1 byte a second", {.answer = accepted, .trickle_period = 1000ms}, ShutdownRequestResult::Unreachable,
       4900ms},
      {"accepts and never answers", {.answer = "", .after_answer = qv::test::AfterAnswer::HoldOpen},
       ShutdownRequestResult::Unreachable, 2s},
  };
  run_side_by_side(cases, [](const Case& c) {
    LoopbackServer server(c.script);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(qv::shutdown_result_name(qv::request_runtime_shutdown(server.port(), kToken)),
              qv::shutdown_result_name(c.result));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, c.at_least);
    // Above the one deadline plus 2 s of slack, the request has not been bounded.
    EXPECT_LT(took, 4900ms + 2s);
    // An Accepted answer must have been read through to the server's close, with no reset on
    // either side.
    if (c.result == ShutdownRequestResult::Accepted) {
      // Read to its end: neither the body nor the close met a reset.
      ASSERT_TRUE(server.wait_for_closed(1, 2s));
      EXPECT_EQ(server.reset_count(), 0u);
    }
  });
}

TEST(RequestRuntimeShutdown, UnreachableWithoutAnAnswer) {
  // A port nobody listens on fails to connect, which counts as Unreachable.
  EXPECT_EQ(qv::request_runtime_shutdown(qv::test::unused_loopback_port(), kToken),
            ShutdownRequestResult::Unreachable);
  LoopbackServer server(ConnectionScript{.answer = "HTTP/1.1 200 OK\r\n\r\n"});
  // Port 0 and a token that is empty or only whitespace, U+3000 included, give Unreachable without
  // any connection, as the check that follows confirms.
  EXPECT_EQ(qv::request_runtime_shutdown(0, kToken), ShutdownRequestResult::Unreachable);
  EXPECT_EQ(qv::request_runtime_shutdown(server.port(), " \t\u3000"), ShutdownRequestResult::Unreachable);
  EXPECT_EQ(qv::request_runtime_shutdown(server.port(), ""), ShutdownRequestResult::Unreachable);
  EXPECT_EQ(server.connection_count(), 0u);
  EXPECT_EQ(qv::shutdown_result_name(ShutdownRequestResult::Accepted), "Accepted");
  EXPECT_EQ(qv::shutdown_result_name(ShutdownRequestResult::Rejected), "Rejected");
  EXPECT_EQ(qv::shutdown_result_name(ShutdownRequestResult::Unreachable), "Unreachable");
}

// runtime_owned is not set, so even a ready runtime with a child in the slot is skipped: no
// request, no wait, nothing ended.
TEST(ShutdownRuntime, SkipsARuntimeItDidNotLaunch) {
  LoopbackServer server(ConnectionScript{.answer = "HTTP/1.1 200 OK\r\n\r\n"});
  ShellFixture shell(server.port(), kToken);
  pid_t pid = store_sleeper(shell.state());
  shell.state().runtime_is_ready = true;

  FakeClock clock;
  qv::shutdown_runtime(shell.app(), shell.state(), "run_event_exit", clock);
  // Any elapsed time on the fake clock would mean the skip paused.
  EXPECT_EQ(clock.elapsed(), 0ns) << "the exit waited";

  auto records = shutdown_records(shell);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["level"], "INFO");
  EXPECT_EQ(records[0]["msg"], "[桌面壳] 当前会话附着到现有运行时，跳过关闭请求");
  EXPECT_EQ(records[0]["lineno"], 984);
  EXPECT_EQ(records[0]["extra"], (nlohmann::json{{"event", "runtime_shutdown_skipped"},
                                                  {"reason", "attached_existing"},
                                                  {"source", "run_event_exit"}}));
  EXPECT_EQ(server.connection_count(), 0u);
  EXPECT_FALSE(process_gone(pid));
  EXPECT_FALSE(slot_empty(shell.state()));
  clean_slot(shell.state());
}

// The ready runtime's outcomes. The child plays the runtime's process: one
// that exits by itself once the request has reached it (on the real clock),
// or one that stays (and ignores SIGTERM) so that only the forced end removes it
// after the whole wait, which a fake clock passes at once.
TEST(ShutdownRuntime, ReadyRuntimeIsAskedThenEnded) {
  struct Case {
    const char* name;
    std::optional<std::string> answer;  // none: nothing listens
    ShutdownRequestResult result;
    bool child_exits_by_itself;
  };
  // After Accepted the exit waits 3500 ms for the runtime to leave, after any other result 900 ms;
  // the forced end may add up to 500 ms more.
  const auto wait_of = [](ShutdownRequestResult result) {
    return result == ShutdownRequestResult::Accepted ? 3500ms : 900ms;
  };
  const std::vector<Case> cases = {
      {"202 and the runtime exits", "HTTP/1.1 202 Accepted\r\n\r\n", ShutdownRequestResult::Accepted, true},
      {"200 but the runtime stays", "HTTP/1.1 200 OK\r\n\r\n", ShutdownRequestResult::Accepted, false},
      {"HTTP/1.0 200", "HTTP/1.0 200 OK\r\n\r\n", ShutdownRequestResult::Rejected, false},
      {"401", "HTTP/1.1 401 Unauthorized\r\n\r\n", ShutdownRequestResult::Rejected, false},
      {"no listener", std::nullopt, ShutdownRequestResult::Unreachable, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<LoopbackServer> server;
    if (c.answer) server = std::make_unique<LoopbackServer>(ConnectionScript{.answer = *c.answer});
    std::uint16_t port = server ? server->port() : qv::test::unused_loopback_port();
    ShellFixture shell(port, kToken);
    // The staying child is a shell that ignores SIGTERM and waits on its own sleep, so only a
    // forced kill removes it.
    pid_t pid = c.child_exits_by_itself
                    ? store_sleeper(shell.state())
                    : store_child(shell.state(), SpawnRequest{.program = "sh",
                                                              .args = {"-c", "trap '' TERM; sleep 30 & wait"}});
    shell.state().runtime_owned = true;
    shell.state().runtime_is_ready = true;
    // Not on a timer: a child that ended before the request would be taken
    // as a runtime already gone, and no request would be sent.
    std::jthread exits_once_asked;
    if (c.child_exits_by_itself) {
      // The sleeper is killed only once the server has seen the request, so it exits after being
      // asked, as a real runtime would.
      exits_once_asked = std::jthread([&server, pid] {
        if (server->wait_for_requests(1, 10s)) ::kill(pid, SIGTERM);
      });
    }

    FakeClock fake;
    // The exiting child needs the real clock, since its exit happens in real time; the staying one
    // takes the fake clock, which passes the whole wait at once.
    const qv::sys::Clock& clock = c.child_exits_by_itself ? qv::sys::real_clock() : fake;
    qv::shutdown_runtime(shell.app(), shell.state(), "tray_or_menu", clock);
    if (exits_once_asked.joinable()) exits_once_asked.join();
    if (!c.child_exits_by_itself) {
      // The wait, then at most the forced end's own wait.
      EXPECT_GE(fake.elapsed(), wait_of(c.result));
      EXPECT_LE(fake.elapsed(), wait_of(c.result) + 500ms);
    }

    auto records = shutdown_records(shell);
    ASSERT_EQ(records.size(), 1u);
    bool accepted = c.result == ShutdownRequestResult::Accepted;
    // A request that was not accepted is logged as a warning.
    EXPECT_EQ(records[0]["level"], accepted ? "INFO" : "WARNING");
    EXPECT_EQ(records[0]["msg"], "[桌面壳] 已请求本地运行时关闭");
    EXPECT_EQ(records[0]["lineno"], 997);
    EXPECT_EQ(records[0]["extra"], (nlohmann::json{{"event", "runtime_shutdown_requested"},
                                                    {"result", std::string(qv::shutdown_result_name(c.result))},
                                                    {"phase", "ready"},
                                                    {"source", "tray_or_menu"}}));
    if (server) {
      ASSERT_EQ(server->requests().size(), 1u);
      EXPECT_EQ(server->requests()[0], expected_request(port, kToken));
    }
    EXPECT_TRUE(slot_empty(shell.state()));
    if (c.child_exits_by_itself) {
      EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid))) << "the child was not reaped";
    } else {
      // Killed; on a clock that does not move, maybe not yet reapable.
      EXPECT_TRUE(wait_until([&] { return process_gone(pid); }, 5s));
    }
  }
}

// A runtime that accepts and exits by itself leaves a child in its process
// group and a double-forked daemon of its own session, both ignoring
// SIGTERM: neither outlives the shutdown.
TEST(ShutdownRuntime, AnAcceptingRuntimeLeavesNothingBehind) {
  LoopbackServer server(ConnectionScript{.answer = "HTTP/1.1 202 Accepted\r\n\r\n"});
  ShellFixture shell(server.port(), kToken);
  fs::path pids = shell.root() / "pids";
  fs::path daemon_pid = shell.root() / "daemon";
  // The child ignores SIGTERM, leaves a sleep in its process group and a setsid daemon that
  // reports its own pid, waits for that pid, appends it, then exits by itself after one second.
  SpawnRequest request{.program = "sh",
                       .args = {"-c",
                                "trap '' TERM; sleep 1000 & echo $! >> \"$PIDS\";"
                                " (setsid sh -c 'trap \"\" TERM; echo $$ > \"$DAEMON\"; exec sleep 1000' &);"
                                " while [ ! -s \"$DAEMON\" ]; do sleep 0.01; done; cat \"$DAEMON\" >> \"$PIDS\";"
                                " sleep 1; exit 0"}};
  request.env_overrides = {{"PIDS", pids.string()}, {"DAEMON", daemon_pid.string()}};
  pid_t pid = store_child(shell.state(), request);
  // Both survivors' pids must be written before the shutdown starts, or there would be nothing to
  // check.
  ASSERT_TRUE(wait_until([&] { return qv::test::text_lines(qv::test::read_text(pids)).size() == 2; }, 5s));
  std::vector<pid_t> left_behind;
  for (const auto& line : qv::test::text_lines(qv::test::read_text(pids))) left_behind.push_back(std::stoi(line));
  shell.state().runtime_owned = true;
  shell.state().runtime_is_ready = true;

  // The real clock is used here, so the child's own one-second exit can happen during the wait.
  qv::shutdown_runtime(shell.app(), shell.state(), "tray_or_menu");

  EXPECT_EQ(shutdown_records(shell).at(0)["extra"]["result"], "Accepted");
  EXPECT_TRUE(slot_empty(shell.state()));
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid)));
  // The child exited by itself, yet its group member and the daemon in a session of its own must
  // be gone too.
  for (pid_t survivor : left_behind) {
    EXPECT_TRUE(wait_until([&] { return process_gone(survivor); }, 5s)) << survivor;
  }
}

TEST(ShutdownRuntime, RequestPathWithoutARequest) {
  LoopbackServer server(ConnectionScript{.answer = "HTTP/1.1 200 OK\r\n\r\n"});
  struct Case {
    const char* name;
    bool port_zero;
    bool child_exited;
    bool poisoned;
    ShutdownRequestResult result;
  };
  // Three ways to take the request path without sending a request: a child already gone counts as
  // Accepted, port 0 as Unreachable, and a poisoned slot as Accepted with nothing ended.
  const std::vector<Case> cases = {
      {"child already exited", false, true, false, ShutdownRequestResult::Accepted},
      {"port 0", true, false, false, ShutdownRequestResult::Unreachable},
      {"poisoned slot", false, false, true, ShutdownRequestResult::Accepted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShellFixture shell(c.port_zero ? 0 : server.port(), kToken);
    // "0" makes the sleeper exit at once; the case waits until process_gone holds before the
    // shutdown.
    pid_t pid = store_sleeper(shell.state(), c.child_exited ? "0" : "30");
    if (c.child_exited) {
      ASSERT_TRUE(wait_until([&] { return process_gone(pid); }, 5s));
    }
    if (c.poisoned) shell.state().child.poison_for_test();
    shell.state().runtime_owned = true;
    shell.state().runtime_is_ready = true;

    qv::shutdown_runtime(shell.app(), shell.state(), "tray_or_menu");

    auto records = shutdown_records(shell);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["extra"]["result"], std::string(qv::shutdown_result_name(c.result)));
    // None of the cases may open a connection.
    EXPECT_EQ(server.connection_count(), 0u);
    if (c.poisoned) {
      EXPECT_FALSE(process_gone(pid)) << "a poisoned slot ends nothing";
      clean_slot(shell.state());
    } else {
      EXPECT_TRUE(slot_empty(shell.state()));
      EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid)));
    }
  }
}

// A runtime still starting gets no request; the forced end then removes it
// and its children, SIGTERM ignored or not, a double-forked daemon in a
// session of its own included.
TEST(ShutdownRuntime, FastPathEndsTheWholeTree) {
  LoopbackServer server(ConnectionScript{.answer = "HTTP/1.1 200 OK\r\n\r\n"});
  ShellFixture shell(server.port(), kToken);
  fs::path pids = shell.root() / "pids";
  // Three descendants are recorded: a sleep in the group, a nested shell that ignores SIGTERM, and
  // a setsid daemon; the main shell then waits on its jobs.
  SpawnRequest request{.program = "sh",
                       .args = {"-c",
                                "trap '' TERM; sleep 1000 & echo $! >> \"$PIDS\";"
                                " sh -c 'trap \"\" TERM; exec sleep 1000' & echo $! >> \"$PIDS\";"
                                " (setsid sh -c 'trap \"\" TERM; echo $$ >> \"$PIDS\"; exec sleep 1000' &); wait"}};
  request.env_overrides = {{"PIDS", pids.string()}};
  pid_t pid = store_child(shell.state(), request);
  ASSERT_TRUE(wait_until([&] { return qv::test::text_lines(qv::test::read_text(pids)).size() == 3; }, 5s));
  std::vector<pid_t> descendants;
  for (const auto& line : qv::test::text_lines(qv::test::read_text(pids))) descendants.push_back(std::stoi(line));
  // Owned but never marked ready: the runtime is still starting, so the fast path applies.
  shell.state().runtime_owned = true;

  FakeClock clock;
  qv::shutdown_runtime(shell.app(), shell.state(), "run_event_exit", clock);
  // Between 900 ms and 1400 ms: the fast path's wait, then at most the forced end's own 500 ms.
  EXPECT_GE(clock.elapsed(), 900ms);
  EXPECT_LE(clock.elapsed(), 1400ms);

  auto records = shutdown_records(shell);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["level"], "INFO");
  EXPECT_EQ(records[0]["msg"], "[桌面壳] 运行时仍在启动阶段，走快速关闭路径");
  EXPECT_EQ(records[0]["lineno"], 1017);
  EXPECT_EQ(records[0]["extra"], (nlohmann::json{{"event", "runtime_shutdown_fastpath"},
                                                  {"phase", "starting"},
                                                  {"source", "run_event_exit"}}));
  // The fast path sends no request.
  EXPECT_EQ(server.connection_count(), 0u);
  EXPECT_TRUE(slot_empty(shell.state()));
  EXPECT_TRUE(wait_until([&] { return process_gone(pid); }, 5s));
  for (pid_t descendant : descendants) {
    EXPECT_TRUE(wait_until([&] { return process_gone(descendant); }, 5s)) << descendant;
  }
}

// An exit claimed while a launch, holding the slot, is inside the start's gate
// to create its process waits for it and then ends what it started; a launch
// that creates nothing leaves the skip.
TEST(ShutdownRuntime, TheClaimWaitsForASpawnUnderWay) {
  for (bool launch_succeeds : {true, false}) {
    SCOPED_TRACE(launch_succeeds ? "launch stores a child" : "launch fails");
    ShellFixture shell;
    qv::ShellState& state = shell.state();
    std::atomic<pid_t> pid{-1};
    std::atomic<bool> inside{false};
    // Joined however the test leaves the scope, so that a failed assertion
    // reports instead of ending the binary.
    std::jthread launch([&] {
      auto slot = state.child.lock();
      state.start_steps.run_if_open([&] {
        inside = true;
        std::this_thread::sleep_for(300ms);
        if (!launch_succeeds) return;
        auto child = qv::sys::spawn_process(SpawnRequest{.program = "sleep", .args = {"30"}});
        // A failed ASSERT here returns only from the inner lambda.
        ASSERT_TRUE(child.has_value());
        pid = static_cast<pid_t>(child->id());
        state.runtime_owned = true;
        slot.child() = std::move(*child);
      });
    });
    // The claim must come while the launch is inside the gate, or the case would test nothing.
    ASSERT_TRUE(wait_until([&] { return inside.load(); }, 5s));

    ASSERT_TRUE(state.claim_exit());
    qv::shutdown_runtime(shell.app(), state, "run_event_exit");

    auto records = shutdown_records(shell);
    ASSERT_EQ(records.size(), 1u);
    // A stored child is owned and never ready, so the fast path ends it; a launch that stored
    // nothing leaves the skip.
    EXPECT_EQ(records[0]["extra"]["event"],
              launch_succeeds ? "runtime_shutdown_fastpath" : "runtime_shutdown_skipped");
    EXPECT_TRUE(slot_empty(state));
    if (launch_succeeds) {
      EXPECT_TRUE(wait_until([&] { return process_gone(pid); }, 5s));
    }
  }
}

// A launch that holds the slot outside the gate (an unpack, say) is not
// waited for: it will find the gate closed and start nothing. One inside the
// gate is waited for 3 s at most.
TEST(ShutdownRuntime, TheClaimWaitsOnlyForASpawnAndOnlySoLong) {
  for (bool spawning : {false, true}) {
    SCOPED_TRACE(spawning ? "creating its process" : "still unpacking");
    ShellFixture shell;
    qv::ShellState& state = shell.state();
    std::atomic<bool> holding{false};
    // Holds on until the scope ends, which asks it to stop and joins it.
    std::jthread launch([&](std::stop_token stop) {
      auto slot = state.child.lock();
      const auto hold_until_stopped = [&] {
        holding = true;
        std::mutex mutex;
        std::condition_variable_any stopped;
        std::unique_lock lock(mutex);
        // The predicate never holds, so the wait returns only once a stop is requested.
        stopped.wait(lock, stop, [] { return false; });
      };
      if (spawning) {
        // Holding inside the gate makes claim_exit wait for it; holding outside does not.
        state.start_steps.run_if_open(hold_until_stopped);
      } else {
        hold_until_stopped();
      }
    });
    ASSERT_TRUE(wait_until([&] { return holding.load(); }, 5s));

    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(state.claim_exit());
    const auto took = std::chrono::steady_clock::now() - start;
    qv::shutdown_runtime(shell.app(), state, "run_event_exit");

    if (spawning) {
      // A launch inside the gate is waited on for the whole kExitClaimWait and then given up on.
      EXPECT_GE(took, qv::ShellState::kExitClaimWait);
      EXPECT_LT(took, qv::ShellState::kExitClaimWait + 2s);
    } else {
      EXPECT_LT(took, 1s);
    }
    auto records = shutdown_records(shell);
    ASSERT_EQ(records.size(), 1u);
    // Neither launch stored an owned child, so both exits skip.
    EXPECT_EQ(records[0]["extra"]["event"], "runtime_shutdown_skipped");
  }
}

}  // namespace
