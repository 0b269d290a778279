#include "sys/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/runtime_test_env.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using qv::sys::ChildProcess;
using qv::sys::ExitPoll;
using qv::sys::SpawnRequest;
using qv::sys::spawn_process;

using qv::test::process_gone;
using qv::test::TempDir;
using qv::test::wait_until;

SpawnRequest shell_script(std::string script) {
  return SpawnRequest{.program = "sh", .args = {"-c", std::move(script), "qv-child"}};
}

TEST(SpawnProcess, PassesArgumentsEnvironmentAndWorkingDirectory) {
  TempDir dir;
  fs::path out = dir.path() / "out.txt";
  qv::test::ScopedEnv env({{"QV_PROCESS_TEST_INHERITED", "kept"}, {"QV_PROCESS_TEST_REPLACED", "old"}});
  SpawnRequest request = shell_script(
      "{ pwd; printf '%s|' \"$@\"; echo; echo \"$QV_PROCESS_TEST_INHERITED\"; echo \"$QV_PROCESS_TEST_REPLACED\";"
      " echo \"$QV_PROCESS_TEST_ADDED\"; env | grep -c '^QV_PROCESS_TEST_REPLACED='; } > \"$OUT\"");
  request.args.insert(request.args.end(), {"two words", "", "--flag"});
  request.working_dir = dir.path();
  request.env_overrides = {{"QV_PROCESS_TEST_REPLACED", "new"}, {"QV_PROCESS_TEST_ADDED", "added value"},
                           {"OUT", out.string()}};

  auto child = spawn_process(request);
  ASSERT_TRUE(child.has_value()) << child.error();
  ASSERT_TRUE(child->wait());

  EXPECT_EQ(qv::test::text_lines(qv::test::read_text(out)),
            (std::vector<std::string>{fs::canonical(dir.path()).string(), "two words||--flag|", "kept", "new",
                                      "added value", "1"}));
}

// The parent holds a descriptor without close-on-exec while it spawns; the
// child's descriptors are read from /proc once it runs the new program.
TEST(SpawnProcess, StandardStreamsAndDescriptorHygiene) {
  int leaked = ::open("/dev/zero", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(leaked, 3);
  const std::string own_stdout = fs::read_symlink("/proc/self/fd/1").string();
  const std::string own_stderr = fs::read_symlink("/proc/self/fd/2").string();
  for (bool null_streams : {true, false}) {
    SCOPED_TRACE(null_streams ? "null streams" : "inherited streams");
    auto child = spawn_process(
        SpawnRequest{.program = "sleep", .args = {"30"}, .null_stdout = null_streams, .null_stderr = null_streams});
    ASSERT_TRUE(child.has_value()) << child.error();
    fs::path proc = "/proc/" + std::to_string(child->id());
    // Spawning returns after exec with glibc; a sanitizer's own spawn may not.
    ASSERT_TRUE(wait_until(
        [&] {
          std::error_code error;
          return fs::read_symlink(proc / "exe", error).filename() == "sleep";
        },
        5s));
    fs::path fds = proc / "fd";
    EXPECT_EQ(fs::read_symlink(fds / "0").string(), "/dev/null");
    EXPECT_EQ(fs::read_symlink(fds / "1").string(), null_streams ? "/dev/null" : own_stdout);
    EXPECT_EQ(fs::read_symlink(fds / "2").string(), null_streams ? "/dev/null" : own_stderr);
    // Right after exec the dynamic loader briefly holds the libraries it maps
    // open; a leaked descriptor, unlike those, never goes away.
    const std::vector<std::string> standard_only{"0", "1", "2"};
    std::vector<std::string> open_fds;
    wait_until(
        [&] {
          open_fds.clear();
          std::error_code error;
          for (const auto& entry : fs::directory_iterator(fds, error)) open_fds.push_back(entry.path().filename().string());
          std::sort(open_fds.begin(), open_fds.end());
          return open_fds == standard_only;
        },
        5s);
    EXPECT_EQ(open_fds, standard_only);
    ::kill(static_cast<pid_t>(child->id()), SIGKILL);
    EXPECT_TRUE(child->wait());
  }
  ::close(leaked);
}

TEST(SpawnProcess, ChildLeadsItsOwnProcessGroup) {
  auto child = spawn_process(SpawnRequest{.program = "sleep", .args = {"5"}});
  ASSERT_TRUE(child.has_value()) << child.error();
  pid_t pid = static_cast<pid_t>(child->id());
  EXPECT_EQ(::getpgid(pid), pid);
  qv::sys::kill_process_tree(pid);
  EXPECT_TRUE(child->wait());
}

TEST(SpawnProcess, FailuresCarryTheSystemText) {
  TempDir dir;
  fs::path not_executable = dir.path() / "plain-file";
  std::ofstream(not_executable) << "#!/bin/sh\n";
  fs::permissions(not_executable, fs::perms::owner_read | fs::perms::owner_write);
  struct Case {
    const char* name;
    SpawnRequest request;
    std::string error;
  };
  std::vector<Case> cases = {
      {"bare name not on PATH", {.program = "qv-no-such-program-anywhere"}, "No such file or directory"},
      {"missing path", {.program = (dir.path() / "missing").string()}, "No such file or directory"},
      {"not executable", {.program = not_executable.string()}, "Permission denied"},
      {"missing working directory",
       {.program = "true", .working_dir = dir.path() / "no-such-dir"},
       "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto child = spawn_process(c.request);
    ASSERT_FALSE(child.has_value());
    EXPECT_EQ(child.error(), c.error);
  }
}

TEST(ChildProcess, TryWaitSeesRunningThenExited) {
  auto child = spawn_process(SpawnRequest{.program = "sleep", .args = {"30"}});
  ASSERT_TRUE(child.has_value()) << child.error();
  EXPECT_EQ(child->try_wait(), ExitPoll::Running);
  ::kill(static_cast<pid_t>(child->id()), SIGKILL);
  EXPECT_TRUE(wait_until([&] { return child->try_wait() == ExitPoll::Exited; }, 5s));
  // Once reaped, the answer stays the same and never touches a reused pid.
  EXPECT_EQ(child->try_wait(), ExitPoll::Exited);
  EXPECT_TRUE(child->wait());

  ChildProcess moved = std::move(*child);
  EXPECT_EQ(moved.try_wait(), ExitPoll::Exited);
}

TEST(ChildProcess, PollOfAForeignPidFails) {
  ChildProcess stranger(1);  // not our child
  EXPECT_EQ(stranger.try_wait(), ExitPoll::Failed);
  EXPECT_FALSE(stranger.wait());
}

// A tree with a grandchild that ignores SIGTERM, a great-grandchild, and a
// grandchild that left the process group for a session of its own.
TEST(KillProcessTree, EndsTheChildAndEveryDescendant) {
  TempDir dir;
  fs::path pids = dir.path() / "pids";
  SpawnRequest request = shell_script(
      "trap '' TERM;"
      " sh -c 'trap \"\" TERM; exec sleep 1000' & echo $! >> \"$PIDS\";"
      " sleep 1000 & echo $! >> \"$PIDS\";"
      " sh -c 'sleep 1000 & echo $! >> \"$PIDS\"; wait' & echo $! >> \"$PIDS\";"
      " setsid sleep 1000 & echo $! >> \"$PIDS\";"
      " echo ready >> \"$PIDS\"; wait");
  request.env_overrides = {{"PIDS", pids.string()}};
  // A survivor must not hold the test runner's output open.
  request.null_stdout = true;
  request.null_stderr = true;
  auto child = spawn_process(request);
  ASSERT_TRUE(child.has_value()) << child.error();
  pid_t root = static_cast<pid_t>(child->id());

  std::vector<pid_t> descendants;
  ASSERT_TRUE(wait_until(
      [&] {
        auto lines = qv::test::text_lines(qv::test::read_text(pids));
        if (lines.size() < 6) return false;
        descendants.clear();
        for (const auto& line : lines) {
          if (line != "ready") descendants.push_back(std::stoi(line));
        }
        return true;
      },
      5s));
  ASSERT_EQ(descendants.size(), 5u);
  for (pid_t pid : descendants) ASSERT_FALSE(process_gone(pid)) << pid;

  qv::sys::kill_process_tree(root);
  EXPECT_TRUE(child->wait());
  for (pid_t pid : descendants) {
    EXPECT_TRUE(wait_until([&] { return process_gone(pid); }, 5s)) << "descendant " << pid << " survived";
  }
}

}  // namespace
