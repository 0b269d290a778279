#include "sys/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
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

// A script that reports pids (or other lines) through the files its
// variables name. Its output goes nowhere: a survivor must not hold the test
// runner's output open.
SpawnRequest reporting_script(std::string script, std::vector<std::pair<std::string, std::string>> variables) {
  SpawnRequest request = shell_script(std::move(script));
  request.env_overrides = std::move(variables);
  request.null_stdout = true;
  request.null_stderr = true;
  return request;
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

// As execvp does: an executable file in no format the kernel runs is a
// script for /bin/sh, given its arguments.
TEST(SpawnProcess, AnExecutableWithoutAnInterpreterLineRunsUnderSh) {
  TempDir dir;
  fs::path script = dir.path() / "plain-script";
  fs::path out = dir.path() / "out.txt";
  qv::test::write_executable(script, "echo \"ran with $1\" > \"$OUT\"\n");
  auto child = spawn_process(
      SpawnRequest{.program = script.string(), .args = {"one"}, .env_overrides = {{"OUT", out.string()}}});
  ASSERT_TRUE(child.has_value()) << child.error();
  ASSERT_TRUE(child->wait());
  EXPECT_EQ(qv::test::read_text(out), "ran with one\n");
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

// Lines of a file written by a child, once it has written `count` of them.
std::vector<std::string> wait_for_lines(const fs::path& file, std::size_t count) {
  std::vector<std::string> lines;
  wait_until(
      [&] {
        lines = qv::test::text_lines(qv::test::read_text(file));
        return lines.size() >= count;
      },
      5s);
  return lines;
}

// The fields of /proc/<pid>/stat after the command name.
std::vector<std::string> stat_fields(pid_t pid) {
  std::string stat = qv::test::read_text("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream rest(stat.substr(close + 1));
  std::vector<std::string> fields;
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

bool is_zombie(pid_t pid) {
  auto fields = stat_fields(pid);
  return !fields.empty() && fields[0] == "Z";
}

pid_t parent_of(pid_t pid) {
  auto fields = stat_fields(pid);
  return fields.size() > 1 ? std::stoi(fields[1]) : -1;
}

// The kernel sends PR_SET_PDEATHSIG when the creating thread ends: a child
// must outlive the thread that asked for it, yet hear of its shell's end.
TEST(SpawnProcess, ChildOutlivesTheThreadThatAskedForIt) {
  std::optional<ChildProcess> child;
  std::thread asker([&] {
    auto started = spawn_process(SpawnRequest{.program = "sleep", .args = {"30"}});
    ASSERT_TRUE(started.has_value()) << started.error();
    child = std::move(*started);
  });
  asker.join();
  ASSERT_TRUE(child.has_value());
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(child->try_wait(), ExitPoll::Running) << "ended with the thread that asked for it";
  child->kill_tree();
  EXPECT_TRUE(child->wait());
}

TEST(SpawnProcess, ChildIsToldToEndWhenTheShellDies) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer ends a forked copy of a threaded process that starts a thread";
#endif
  // A process of its own plays the shell: it spawns and then dies at once.
  TempDir dir;
  fs::path heard = dir.path() / "heard";
  pid_t shell = ::fork();
  ASSERT_GE(shell, 0);
  if (shell == 0) {
    SpawnRequest request = reporting_script(
        "trap 'echo TERM >> \"$HEARD\"; exit 0' TERM; echo $$ >> \"$HEARD\"; while :; do sleep 0.05; done",
        {{"HEARD", heard.string()}});
    auto runtime = spawn_process(request);
    if (runtime) wait_for_lines(heard, 1);
    ::_exit(runtime ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(shell, &status, 0), shell);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  auto lines = wait_for_lines(heard, 2);
  ASSERT_EQ(lines.size(), 2u) << "the orphan was not told to end";
  EXPECT_EQ(lines[1], "TERM");
  pid_t orphan = std::stoi(lines[0]);
  EXPECT_TRUE(wait_until([&] { return process_gone(orphan); }, 5s));
}

TEST(ChildProcess, TryWaitSeesRunningThenExitedWithoutReaping) {
  auto child = spawn_process(SpawnRequest{.program = "sleep", .args = {"30"}});
  ASSERT_TRUE(child.has_value()) << child.error();
  EXPECT_EQ(child->try_wait(), ExitPoll::Running);
  pid_t pid = static_cast<pid_t>(child->id());
  ::kill(pid, SIGKILL);
  EXPECT_TRUE(wait_until([&] { return child->try_wait() == ExitPoll::Exited; }, 5s));
  // Seen, not reaped: the pid stays reserved for signals until the reap.
  EXPECT_TRUE(is_zombie(pid));
  EXPECT_EQ(child->try_wait(), ExitPoll::Exited);
  EXPECT_TRUE(child->wait());
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid)));
  EXPECT_EQ(child->try_wait(), ExitPoll::Exited);

  ChildProcess moved = std::move(*child);
  EXPECT_EQ(moved.try_wait(), ExitPoll::Exited);
}

// A leader that exits by itself leaves the members of its group behind; they
// end with its reap, while one that left the group is not touched.
TEST(ChildProcess, ReapingALeaderEndsWhatIsLeftOfItsGroup) {
  TempDir dir;
  fs::path pids = dir.path() / "pids";
  SpawnRequest request = reporting_script(
      "trap '' TERM; sleep 1000 & echo $! >> \"$PIDS\"; setsid sleep 1000 & echo $! >> \"$PIDS\"; exit 0",
      {{"PIDS", pids.string()}});
  auto child = spawn_process(request);
  ASSERT_TRUE(child.has_value()) << child.error();
  auto lines = wait_for_lines(pids, 2);
  ASSERT_EQ(lines.size(), 2u);
  pid_t member = std::stoi(lines[0]);
  pid_t other_session = std::stoi(lines[1]);
  ASSERT_TRUE(wait_until([&] { return ::getpgid(other_session) == other_session; }, 5s));
  ASSERT_TRUE(wait_until([&] { return child->try_wait() == ExitPoll::Exited; }, 5s));
  EXPECT_FALSE(process_gone(member)) << "nothing is ended before the reap";

  EXPECT_TRUE(child->reap());
  EXPECT_TRUE(wait_until([&] { return process_gone(member); }, 5s));
  EXPECT_FALSE(process_gone(other_session));
  ::kill(other_session, SIGKILL);
}

TEST(ChildProcess, PollOfAForeignPidFails) {
  ChildProcess stranger(1);  // not our child
  EXPECT_EQ(stranger.try_wait(), ExitPoll::Failed);
  EXPECT_FALSE(stranger.wait());
}

// A tree with a grandchild that ignores SIGTERM, a great-grandchild, a
// grandchild that left the process group for a session of its own, and a
// double-forked daemon in a session of its own that ignores SIGTERM (kept in
// the tree because the child adopts orphans).
TEST(KillProcessTree, EndsTheChildAndEveryDescendant) {
  TempDir dir;
  fs::path pids = dir.path() / "pids";
  SpawnRequest request = reporting_script(
      "trap '' TERM;"
      " sh -c 'trap \"\" TERM; exec sleep 1000' & echo $! >> \"$PIDS\";"
      " sleep 1000 & echo $! >> \"$PIDS\";"
      " sh -c 'sleep 1000 & echo $! >> \"$PIDS\"; wait' & echo $! >> \"$PIDS\";"
      " setsid sleep 1000 & echo $! >> \"$PIDS\";"
      " (setsid sh -c 'trap \"\" TERM; echo $$ > \"$DAEMON\"; exec sleep 1000' &);"
      " while [ ! -s \"$DAEMON\" ]; do sleep 0.01; done; cat \"$DAEMON\" >> \"$PIDS\";"
      " echo ready >> \"$PIDS\"; wait",
      {{"PIDS", pids.string()}, {"DAEMON", (dir.path() / "daemon").string()}});
  request.adopt_orphans = true;
  auto child = spawn_process(request);
  ASSERT_TRUE(child.has_value()) << child.error();
  pid_t root = static_cast<pid_t>(child->id());

  std::vector<pid_t> descendants;
  ASSERT_TRUE(wait_until(
      [&] {
        auto lines = qv::test::text_lines(qv::test::read_text(pids));
        if (lines.size() < 7) return false;
        descendants.clear();
        for (const auto& line : lines) {
          if (line != "ready") descendants.push_back(std::stoi(line));
        }
        return true;
      },
      5s));
  ASSERT_EQ(descendants.size(), 6u);
  for (pid_t pid : descendants) ASSERT_FALSE(process_gone(pid)) << pid;
  // Once the subshell between them has ended.
  pid_t daemon = std::stoi(qv::test::read_text(dir.path() / "daemon"));
  EXPECT_TRUE(wait_until([&] { return parent_of(daemon) == root; }, 5s)) << "the orphan was not adopted";

  qv::sys::kill_process_tree(root);
  EXPECT_TRUE(child->wait());
  for (pid_t pid : descendants) {
    EXPECT_TRUE(wait_until([&] { return process_gone(pid); }, 5s)) << "descendant " << pid << " survived";
  }
}

}  // namespace

// The snapshot reaches a descendant after its parent has ended and it was
// re-parented out of the tree, in a session of its own.
TEST(ProcessTreeSnapshot, KillsDescendantsThatLeftTheTree) {
  TempDir dir;
  fs::path pids = dir.path() / "pids";
  fs::path middle = dir.path() / "middle.sh";
  qv::test::write_executable(middle,
                             "#!/bin/sh\n"
                             "setsid sh -c 'trap \"\" TERM; exec sleep 1000' &\n"
                             "echo $! >> \"$PIDS\"\n"
                             "echo $$ >> \"$PIDS\"\n"
                             "wait\n");
  SpawnRequest request =
      reporting_script("\"$MIDDLE\" & wait", {{"PIDS", pids.string()}, {"MIDDLE", middle.string()}});
  auto child = spawn_process(request);
  ASSERT_TRUE(child.has_value()) << child.error();
  auto lines = wait_for_lines(pids, 2);
  ASSERT_EQ(lines.size(), 2u);
  pid_t daemon = std::stoi(lines[0]);
  pid_t parent = std::stoi(lines[1]);
  // Past the daemon's exec, so the snapshot holds the process that stays.
  ASSERT_TRUE(wait_until(
      [&] {
        std::error_code error;
        return fs::read_symlink("/proc/" + lines[0] + "/exe", error).filename() == "sleep";
      },
      5s));

  auto snapshot = qv::sys::ProcessTreeSnapshot::of_descendants(static_cast<pid_t>(child->id()));
  EXPECT_EQ(snapshot.size(), 2u);
  ::kill(parent, SIGKILL);
  ASSERT_TRUE(wait_until([&] { return parent_of(daemon) != parent; }, 5s));
  child->kill_tree();
  ASSERT_TRUE(child->wait());
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(process_gone(daemon)) << "the tree walk cannot find it any more";

  snapshot.kill_all();
  EXPECT_TRUE(wait_until([&] { return process_gone(daemon); }, 5s));
}
