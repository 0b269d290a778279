// The two runtime threads' bodies, run on a thread of the test against real
// child processes, ready files and loopback servers, with a clock that
// advances when slept on: the readiness wait's ends (the 45 s limit included)
// and the start thread's attach and failed-launch paths, also when a step
// throws.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "shared/shell_state.h"
#include "shared/window_actions.h"
#include "runtime/readiness_wait.h"
#include "runtime/runtime_shutdown.h"
#include "runtime/runtime_start.h"
#include "runtime/runtime_urls.h"
#include "runtime/startup_texts.h"
#include "support/fake_clock.h"
#include "support/loopback_server.h"
#include "support/recording_windows.h"
#include "support/runtime_test_env.h"
#include "sys/process.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

const test::ConnectionScript kStatusOk{.answer = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"};

// A window backend whose script evaluation fails as an allocation would.
class ScriptsThatThrow final : public test::RecordingWindows {
 public:
  ScriptsThatThrow() : RecordingWindows(true) {}
  fw::Status eval(std::string_view, std::string) override { throw std::bad_alloc(); }
};

// A window backend whose script evaluation is held up until released (or
// for 5 s at most), as a busy request would be.
class ScriptsThatWait final : public test::RecordingWindows {
 public:
  ScriptsThatWait() : RecordingWindows(true) {}
  fw::Status eval(std::string_view label, std::string script) override {
    entered_.store(true);
    (void)released_.wait_for(5s);
    return RecordingWindows::eval(label, std::move(script));
  }
  bool entered() const { return entered_.load(); }
  void release() { release_.set_value(); }

 private:
  std::atomic<bool> entered_{false};
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
};

class RuntimeThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("HOME", (dir_.path() / "home").string());
    env_.set("XDG_DATA_HOME", (dir_.path() / "data").string());
    env_.unset("QUORVALE_CLIENT_ATTACH_EXISTING");
  }

  void TearDown() override { end_stored_child(); }

  // Ends the child a test or an earlier case left in the slot.
  void end_stored_child() {
    if (!state_) return;
    auto guard = state_->child.lock();
    if (!guard.poisoned() && guard.child()) {
      ::kill(static_cast<pid_t>(guard.child()->id()), SIGKILL);
      guard.child()->wait();
    }
  }

  // Starts a case of a table afresh: no child, log record or window request
  // of an earlier case is left. The case makes its own state.
  void begin_case() {
    end_stored_child();
    app_ = test::app_with_windows(windows_ = std::make_shared<test::RecordingWindows>(true));
    std::filesystem::remove(log_file());
  }

  ShellState& make_state(std::uint16_t port) {
    state_ = std::make_shared<ShellState>(dir_.path() / "desktop-shell-ready.json", "qv-shell-1a-0", port);
    app_.manage(state_);
    return *state_;
  }

  // Stores a child as a launch would: a long sleep, or one that has already
  // ended (a zombie not yet reaped).
  std::uint32_t store_child(bool alive) {
    auto child = sys::spawn_process({.program = alive ? "sleep" : "true", .args = alive ? std::vector<std::string>{"30"}
                                                                                        : std::vector<std::string>{}});
    EXPECT_TRUE(child.has_value());
    const std::uint32_t pid = child->id();
    if (!alive) {
      EXPECT_TRUE(test::wait_until([&] { return test::process_gone(static_cast<pid_t>(pid)); }, 5s));
    }
    state_->child.lock().child() = std::move(*child);
    return pid;
  }

  void write_ready_file(const std::string& text) { test::write_text(state_->ready_file, text); }

  // Runs the body on a thread of its own, as the shell runs it, and joins it.
  // A body that is not over within the limit is reported at once and then
  // told that the exit has begun, which ends a wait at its next poll; the
  // thread is still joined, so that nothing it uses (the seams, a case's
  // locals) goes away under it and the suite's later cases still run.
  template <class Body>
  void run_bounded(Body body, std::chrono::seconds limit = 15s) {
    std::promise<void> done;
    auto finished = done.get_future();
    std::jthread runner([&body, &done] {
      body();
      done.set_value();
    });
    if (finished.wait_for(limit) != std::future_status::ready) {
      ADD_FAILURE() << "the thread did not end within " << limit.count() << " s";
      if (state_) (void)state_->claim_exit();
    }
  }

  // A client root whose runtime touches the returned file as it starts.
  std::filesystem::path use_runtime_that_reports_its_start() {
    const auto report = dir_.path() / "started";
    test::write_executable(dir_.path() / "client" / "quorvale-client-runtime",
                           "#!/bin/sh\ntouch '" + report.string() + "'\nexec sleep 30\n");
    env_.set("QUORVALE_CLIENT_ROOT", (dir_.path() / "client").string());
    env_.unset("QUORVALE_CLIENT_ENTRY");
    return report;
  }

  SupervisorSeams seams() const { return {.clock = clock_, .status_ok = status_ok_, .before_launch_records = before_launch_records_}; }

  void wait() {
    run_bounded([app = app_, state = state_, seams = seams()] { runtime_ready_wait(app, state, seams); });
  }
  void supervise() {
    run_bounded([app = app_, state = state_, seams = seams()] { supervise_runtime(app, state, seams); });
  }

  std::string elapsed_ms(const std::string& event) const {
    return record(event)["extra"]["elapsed_ms"].get<std::string>();
  }

  std::vector<std::string> events() const {
    std::vector<std::string> names;
    for (const auto& line : test::text_lines(test::read_text(log_file()))) {
      names.push_back(nlohmann::json::parse(line)["extra"]["event"]);
    }
    return names;
  }
  nlohmann::json record(const std::string& event) const {
    for (const auto& line : test::text_lines(test::read_text(log_file()))) {
      auto parsed = nlohmann::json::parse(line);
      if (parsed["extra"]["event"] == event) return parsed;
    }
    return nullptr;
  }
  std::filesystem::path log_file() const {
    return dir_.path() / "data" / "com.quorvale.client.desktop" / "client-runtime" / "logs" / "desktop-shell.jsonl";
  }

  std::vector<std::string> startup_failed_scripts() const {
    return {error_state_script(kStartupFailedTitle, kStartupFailedDetail)};
  }

  test::TempDir dir_;
  test::ScopedEnv env_;
  std::shared_ptr<test::RecordingWindows> windows_ = std::make_shared<test::RecordingWindows>(true);
  fw::AppHandle app_ = test::app_with_windows(windows_);
  std::shared_ptr<ShellState> state_;
  test::FakeClock clock_;
  StatusCheck status_ok_ = runtime_answers_status;
  std::function<void()> before_launch_records_;
};

TEST_F(RuntimeThreads, ReadyFileWithNullPidAndNoAddressGoesToTheDefaultUrl) {
  test::LoopbackServer server(kStatusOk);
  make_state(server.port());
  store_child(true);
  write_ready_file(R"({"status": "web_ready", "pid": null})");

  wait();

  EXPECT_EQ(events(), std::vector<std::string>{"runtime_ready"});
  const auto ready = record("runtime_ready");
  EXPECT_EQ(ready["extra"]["status"], "web_ready");
  EXPECT_EQ(ready["extra"]["url"], default_runtime_url(server.port()));
  EXPECT_TRUE(state_->runtime_is_ready.load());
  EXPECT_EQ(windows_->scripts(), std::vector<std::string>{navigation_script(default_runtime_url(server.port()), "")});
  EXPECT_EQ(windows_->requests(), (std::vector<std::string>{"show main", "eval main", "set_focus main"}));
}

TEST_F(RuntimeThreads, TheFileAddressIsShownWhileTheProbeAsksTheShellPort) {
  test::LoopbackServer server(kStatusOk);
  make_state(server.port());
  const std::uint32_t pid = store_child(true);
  // Port 2: one the window's engine loads pages from (it refuses port 1).
  write_ready_file(R"(["session_ready", " http://localhost:2/app ", )" + std::to_string(pid) + "]");

  wait();

  EXPECT_EQ(record("runtime_ready")["extra"]["url"], "http://127.0.0.1:2/app?desktop_shell_host=shell");
  EXPECT_EQ(windows_->scripts(), std::vector<std::string>{navigation_script(
                                     "http://127.0.0.1:2/app?desktop_shell_host=shell", "")});
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].rfind("GET /status HTTP/1.1\r\n", 0), 0u);
}

TEST_F(RuntimeThreads, StatusesThatAreNotReadyEndInTheEarlyExitOnceTheChildHasEnded) {
  const std::string files[] = {
      R"({"status": "Web_Ready"})", R"({"status": " web_ready"})", R"({"status": "starting"})",
      R"({"status": null, "web_url": "http://localhost:1/"})", "{}", R"(["web_ready", null])", "not json",
  };
  for (const auto& file : files) {
    SCOPED_TRACE(file);
    begin_case();
    test::LoopbackServer server(kStatusOk);
    make_state(server.port());
    store_child(false);
    write_ready_file(file);

    wait();

    EXPECT_EQ(events(), std::vector<std::string>{"runtime_exit_early"});
    EXPECT_EQ(record("runtime_exit_early")["level"], "ERROR");
    EXPECT_EQ(server.connection_count(), 0u) << "no probe";
    EXPECT_EQ(windows_->scripts(), startup_failed_scripts());
    EXPECT_FALSE(state_->runtime_is_ready.load());
    EXPECT_TRUE(state_->child.lock().child().has_value()) << "the early-exit test leaves the slot as it is";
  }
}

TEST_F(RuntimeThreads, AFileNamingAnotherProcessStillEndsWhenTheChildHasEnded) {
  test::LoopbackServer server(kStatusOk);
  make_state(server.port());
  const std::uint32_t pid = store_child(false);
  write_ready_file(R"({"status": "web_ready", "pid": )" + std::to_string(pid + 1) + "}");

  wait();

  EXPECT_EQ(events(), std::vector<std::string>{"runtime_exit_early"});
  EXPECT_EQ(server.connection_count(), 0u) << "the file was ignored";
}

TEST_F(RuntimeThreads, APortThatNeverAnswersLogsTheHttpWaitOnceAndEndsWithTheChild) {
  make_state(test::unused_loopback_port());
  const auto pid = static_cast<pid_t>(store_child(true));
  write_ready_file(R"({"status": "web_ready", "web_url": "http://0.0.0.0:9/"})");
  int probes = 0;
  status_ok_ = [&](std::uint16_t port) {
    EXPECT_EQ(port, state_->bind_port);
    // The child dies while the third probe is under way.
    if (++probes == 3) {
      ::kill(pid, SIGKILL);
      EXPECT_TRUE(test::wait_until([&] { return test::process_gone(pid); }, 5s));
    }
    return false;
  };

  wait();

  EXPECT_EQ(events(), (std::vector<std::string>{"runtime_http_wait", "runtime_exit_early"}));
  const auto http_wait = record("runtime_http_wait");
  EXPECT_EQ(http_wait["extra"]["status"], "web_ready");
  EXPECT_EQ(http_wait["extra"]["url"], "http://127.0.0.1:9/?desktop_shell_host=shell");
  EXPECT_EQ(elapsed_ms("runtime_http_wait"), "0");
  EXPECT_EQ(elapsed_ms("runtime_exit_early"), "500") << "polls at 0, 250 and 500 ms";
  EXPECT_EQ(probes, 3);
}

TEST_F(RuntimeThreads, WithoutReadinessTheWaitEndsOnceFortyFiveWholeSecondsHavePassed) {
  struct Case {
    const char* what;
    std::optional<std::string> file;  // "{pid}" stands for the child's id
    std::chrono::milliseconds probe_cost;
    std::vector<std::string> events;
    std::string timeout_ms;
  };
  const Case cases[] = {
      {"no ready file", std::nullopt, 0ms, {"runtime_ready_timeout"}, "45000"},
      {"a file naming another process", R"({"status": "web_ready", "pid": {pid}})", 0ms, {"runtime_ready_timeout"},
       "45000"},
      // The probe's own time counts: at 44.999 s the wait goes on, the next
      // poll at 45.249 s ends it.
      {"a port that never answers", R"({"status": "session_ready"})", 44'999ms,
       {"runtime_http_wait", "runtime_ready_timeout"}, "45249"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    begin_case();
    make_state(test::unused_loopback_port());
    const std::uint32_t pid = store_child(true);
    if (c.file) {
      std::string text = *c.file;
      if (auto at = text.find("{pid}"); at != std::string::npos) text.replace(at, 5, std::to_string(pid + 1));
      write_ready_file(text);
    } else {
      std::filesystem::remove(state_->ready_file);
    }
    bool probed = false;
    status_ok_ = [&](std::uint16_t) {
      clock_.advance(probed ? 0ms : c.probe_cost);
      probed = true;
      return false;
    };
    const auto clock_before = clock_.elapsed();

    wait();

    EXPECT_EQ(events(), c.events);
    EXPECT_EQ(elapsed_ms("runtime_ready_timeout"), c.timeout_ms);
    EXPECT_EQ(record("runtime_ready_timeout")["level"], "WARNING");
    if (c.events.size() == 2) {
      EXPECT_EQ(elapsed_ms("runtime_http_wait"), "44999");
    }
    EXPECT_EQ(clock_.elapsed() - clock_before, std::chrono::milliseconds(std::stoi(c.timeout_ms)));
    EXPECT_EQ(windows_->scripts(),
              std::vector<std::string>{error_state_script(kStartupTimeoutTitle, kStartupTimeoutDetail)});
    EXPECT_FALSE(state_->runtime_is_ready.load());
    EXPECT_FALSE(test::process_gone(static_cast<pid_t>(pid))) << "the runtime is left running";
  }
}

TEST_F(RuntimeThreads, AWaitStepThatThrowsEndsInTheFailedErrorState) {
  make_state(test::unused_loopback_port());
  store_child(true);
  write_ready_file(R"({"status": "web_ready"})");
  status_ok_ = [](std::uint16_t) -> bool { throw std::bad_alloc(); };

  wait();

  EXPECT_TRUE(events().empty());
  EXPECT_EQ(windows_->scripts(), startup_failed_scripts());
  EXPECT_FALSE(state_->runtime_is_ready.load());
}

TEST_F(RuntimeThreads, NoStoredChildCountsAsExited) {
  make_state(7778);
  wait();
  EXPECT_EQ(events(), std::vector<std::string>{"runtime_exit_early"});
}

TEST_F(RuntimeThreads, APoisonedSlotSkipsThePidCheckAndCountsAsExited) {
  test::LoopbackServer server(kStatusOk);
  make_state(server.port());
  state_->child.poison_for_test();
  wait();
  EXPECT_EQ(events(), std::vector<std::string>{"runtime_exit_early"});

  write_ready_file(R"({"status": "web_ready", "pid": 1})");
  wait();
  EXPECT_EQ(events(), (std::vector<std::string>{"runtime_exit_early", "runtime_ready"}));
}

TEST_F(RuntimeThreads, AttachToARunningRuntimeNavigatesWithoutALaunch) {
  test::LoopbackServer server(kStatusOk);
  make_state(server.port());
  state_->runtime_owned.store(true);
  env_.set("QUORVALE_CLIENT_ATTACH_EXISTING", " YeS ");

  supervise();

  EXPECT_EQ(events(), std::vector<std::string>{"runtime_attach_existing"});
  const auto attach = record("runtime_attach_existing")["extra"];
  EXPECT_EQ(attach["bind_port"], std::to_string(server.port()));
  EXPECT_EQ(attach["url"], default_runtime_url(server.port()));
  EXPECT_TRUE(state_->runtime_is_ready.load());
  EXPECT_FALSE(state_->runtime_owned.load());
  EXPECT_EQ(windows_->scripts(), std::vector<std::string>{navigation_script(default_runtime_url(server.port()), "")});
}

// An exit claimed while the attach probes: nothing is attached, written or
// shown, and the launch that follows starts nothing.
TEST_F(RuntimeThreads, AnExitClaimedDuringTheAttachProbeAttachesNothing) {
  make_state(test::unused_loopback_port());
  env_.set("QUORVALE_CLIENT_ATTACH_EXISTING", "1");
  const auto report = use_runtime_that_reports_its_start();
  status_ok_ = [state = state_](std::uint16_t) {
    EXPECT_TRUE(state->claim_exit());
    return true;
  };

  supervise();

  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(windows_->scripts().empty());
  EXPECT_FALSE(state_->runtime_is_ready.load());
  EXPECT_FALSE(state_->child.lock().child().has_value());
  EXPECT_FALSE(std::filesystem::exists(report)) << "a runtime was started";
}

TEST_F(RuntimeThreads, AFailedLaunchShowsTheErrorPageWithoutAWait) {
  struct Case {
    std::optional<std::string> attach_flag;
    bool probe_expected;
  };
  const Case cases[] = {{std::nullopt, false}, {"0", false}, {"true", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attach_flag ? "attach flag " + *c.attach_flag : std::string("no attach flag"));
    begin_case();
    // Something that answers, but not with 200: the attach fails and the launch follows.
    test::LoopbackServer server({.answer = "HTTP/1.1 503 Busy\r\n\r\n"});
    make_state(server.port());
    if (c.attach_flag) {
      env_.set("QUORVALE_CLIENT_ATTACH_EXISTING", *c.attach_flag);
    } else {
      env_.unset("QUORVALE_CLIENT_ATTACH_EXISTING");
    }
    env_.set("QUORVALE_CLIENT_ROOT", dir_.path().string());
    env_.unset("QUORVALE_CLIENT_ENTRY");
    env_.set("QUORVALE_CLIENT_PYTHON", "/nonexistent");

    supervise();

    EXPECT_EQ(events(), (std::vector<std::string>{"runtime_spawn_prepare", "runtime_spawn_failed"}));
    const auto failed = record("runtime_spawn_failed");
    EXPECT_EQ(failed["level"], "ERROR");
    EXPECT_EQ(failed["extra"]["error"], "failed to launch Quorvale client runtime: No such file or directory");
    EXPECT_TRUE(failed["extra"].contains("elapsed_ms"));
    EXPECT_EQ(server.connection_count() > 0, c.probe_expected);
    EXPECT_EQ(windows_->scripts(), startup_failed_scripts());
    EXPECT_FALSE(state_->runtime_is_ready.load());
    EXPECT_FALSE(state_->runtime_owned.load());
  }
}

TEST_F(RuntimeThreads, AStartStepThatThrowsCountsAsAFailedLaunchUnlessTheExitHasBegun) {
  const std::system_error failure(std::make_error_code(std::errc::resource_unavailable_try_again), "probe");
  for (bool exiting : {false, true}) {
    SCOPED_TRACE(exiting ? "the exit has begun" : "no exit");
    begin_case();
    make_state(test::unused_loopback_port());
    env_.set("QUORVALE_CLIENT_ATTACH_EXISTING", "true");
    status_ok_ = [&](std::uint16_t) -> bool { throw failure; };
    if (exiting) {
      ASSERT_TRUE(state_->claim_exit());
    }

    supervise();

    if (exiting) {
      EXPECT_TRUE(events().empty());
      EXPECT_TRUE(windows_->scripts().empty());
      continue;
    }
    EXPECT_EQ(events(), std::vector<std::string>{"runtime_spawn_failed"});
    EXPECT_EQ(record("runtime_spawn_failed")["extra"]["error"], failure.what());
    EXPECT_EQ(windows_->scripts(), startup_failed_scripts());
    EXPECT_FALSE(state_->runtime_is_ready.load());
  }
}

// The latest an exit can stop a launch: after the unpack and the plan, right
// before the launch's records and the process. Nothing is started, nothing
// written or shown, and the exit takes the path of a runtime never launched.
TEST_F(RuntimeThreads, AnExitClaimedBeforeTheSpawnStartsNothing) {
  make_state(test::unused_loopback_port());
  const auto report = use_runtime_that_reports_its_start();
  before_launch_records_ = [state = state_] { ASSERT_TRUE(state->claim_exit()); };

  supervise();
  shutdown_runtime(app_, *state_, "run_event_exit");

  EXPECT_EQ(events(), std::vector<std::string>{"runtime_shutdown_skipped"});
  EXPECT_EQ(record("runtime_shutdown_skipped")["extra"]["reason"], "attached_existing");
  EXPECT_FALSE(state_->runtime_owned.load());
  EXPECT_FALSE(state_->child.lock().child().has_value());
  EXPECT_TRUE(windows_->scripts().empty());
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(std::filesystem::exists(report)) << "a runtime was started";
}

// An exit claimed while the wait probes: whatever the probe then says, the
// wait ends without a record or a page, and the runtime is not marked ready.
TEST_F(RuntimeThreads, AnExitClaimedDuringTheProbeEndsTheWaitSilently) {
  for (bool answers : {true, false}) {
    SCOPED_TRACE(answers ? "the probe answers 200" : "the probe fails and the child has ended");
    begin_case();
    make_state(test::unused_loopback_port());
    store_child(answers);
    write_ready_file(R"({"status": "web_ready"})");
    status_ok_ = [state = state_, answers](std::uint16_t) {
      EXPECT_TRUE(state->claim_exit());
      return answers;
    };

    wait();

    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(windows_->scripts().empty());
    EXPECT_FALSE(state_->runtime_is_ready.load());
  }
}

// A window request that throws while the wait reports ready must not cost
// the exit its hold on the runtime: a launched runtime that ignores SIGTERM,
// and the daemon it left in a session of its own, are still ended.
TEST_F(RuntimeThreads, AReadyStepThatThrowsLeavesTheRuntimeForTheExitToEnd) {
  app_ = test::app_with_windows(windows_ = std::make_shared<ScriptsThatThrow>());
  make_state(test::unused_loopback_port());
  const auto pids = dir_.path() / "pids";
  sys::SpawnRequest request{
      .program = "sh",
      .args = {"-c",
               "trap '' TERM; echo $$ >> \"$PIDS\";"
               " (setsid sh -c 'trap \"\" TERM; echo $$ >> \"$PIDS\"; exec sleep 1000' &); exec sleep 1000"},
      .env_overrides = {{"PIDS", pids.string()}},
      .own_process_group = true,
      .adopt_orphans = true,
  };
  auto child = sys::spawn_process(request);
  ASSERT_TRUE(child.has_value()) << child.error();
  state_->child.lock().child() = std::move(*child);
  state_->runtime_owned.store(true);
  ASSERT_TRUE(test::wait_until([&] { return test::text_lines(test::read_text(pids)).size() == 2; }, 5s));
  std::vector<pid_t> tree;
  for (const auto& line : test::text_lines(test::read_text(pids))) tree.push_back(std::stoi(line));
  write_ready_file(R"({"status": "web_ready"})");
  status_ok_ = [](std::uint16_t) { return true; };

  wait();
  ASSERT_TRUE(state_->claim_exit());
  shutdown_runtime(app_, *state_, "run_event_exit", clock_);

  EXPECT_EQ(events(), (std::vector<std::string>{"runtime_ready", "runtime_shutdown_requested"}));
  EXPECT_EQ(record("runtime_shutdown_requested")["extra"]["result"], "Unreachable");
  EXPECT_FALSE(state_->child.lock().child().has_value());
  for (pid_t pid : tree) {
    EXPECT_TRUE(test::wait_until([&] { return test::process_gone(pid); }, 5s)) << pid << " outlived the exit";
    if (!test::process_gone(pid)) ::kill(pid, SIGKILL);
  }
}

// The wait's records and pages do not hold the child slot: the exit's polls
// of the child go ahead while the ready step's window request is held up.
TEST_F(RuntimeThreads, AStepUnderWayLeavesTheChildSlotFree) {
  auto windows = std::make_shared<ScriptsThatWait>();
  app_ = test::app_with_windows(windows_ = windows);
  make_state(test::unused_loopback_port());
  store_child(true);
  write_ready_file(R"({"status": "web_ready"})");
  status_ok_ = [](std::uint16_t) { return true; };
  std::jthread waiting([this] { wait(); });
  ASSERT_TRUE(test::wait_until([&] { return windows->entered(); }, 10s));

  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(child_is_running(*state_));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "the poll waited for the window request";
  windows->release();
}

}  // namespace
}  // namespace qv
