/*
 * Checks how a runtime launch is planned and started. plan_runtime_launch takes LaunchInputs, an
 * environment map and an account database, and returns a LaunchPlan: the chosen client root and
 * entry, the program and its arguments, environment overrides, an optional data root and build
 * profile, and a refusal text for a last-resort root that others could change. LaunchPlanTest
 * builds those inputs over a temporary tree with three candidate roots and compares the plan field
 * by field. Some of its tests also start the planned process to see which bytes reach it.
 * LaunchRuntimeTest runs launch_runtime against a fixture shell whose fake runtime writes a
 * report, checks the log records the launch leaves, and kills any stored child in TearDown.
 */
#include "runtime/runtime_launch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/runtime_test_env.h"
#include "sys/process.h"
#include "sys/text.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qv::LaunchInputs;
using qv::LaunchPlan;
using qv::plan_runtime_launch;
using qv::test::TempDir;
using qv::test::write_executable;
using qv::test::write_text;

using EnvList = std::vector<std::pair<std::string, std::string>>;

// What every refusal of a last-resort root ends with.
const std::string kWayRound = "; to use it all the same, name the client root in QUORVALE_CLIENT_ROOT";

// A user and group database of the test's own.
struct FakeAccounts : qv::sys::AccountDatabase {
  // Groups keyed by gid; a gid missing here makes group() return nullopt, which models a database
  // that does not know the group.
  std::map<gid_t, qv::sys::Group> groups;
  // Starts as an empty list rather than nullopt; resetting it to nullopt models an account
  // database that cannot be read.
  std::optional<std::vector<qv::sys::Account>> all = std::vector<qv::sys::Account>{};

  std::optional<qv::sys::Group> group(gid_t gid) const override {
    auto found = groups.find(gid);
    return found == groups.end() ? std::nullopt : std::optional(found->second);
  }
  // Hands back the stored list as it is, including nullopt.
  std::optional<std::vector<qv::sys::Account>> accounts() const override { return all; }
};

// Where the group of the test's own files has another member besides their owner.
FakeAccounts shared_group_of_files() {
  // This is the default database for plan(). Both accounts have their own primary group, but the
  // group named at the test's effective gid lists both of them, so group write on the test's files
  // counts as shared with another user.
  FakeAccounts accounts;
  accounts.all = std::vector<qv::sys::Account>{{"me", ::geteuid(), ::getegid()}, {"other", 4321, 4321}};
  accounts.groups[::getegid()] = {"staff", {"me", "other"}};
  return accounts;
}

// Every variable the launcher reads. LaunchRuntimeTest unsets all of them before each test so the
// outer environment cannot steer a launch.
const std::vector<std::string> kReadVariables = {
    "QUORVALE_CLIENT_ROOT",      "QUORVALE_CLIENT_ENTRY",   "QUORVALE_CLIENT_PYTHON",
    "QUORVALE_CLIENT_BIND_PORT", "QUORVALE_CLIENT_PROFILE", "QUORVALE_DESKTOP_SHELL_DEV",
};

// Returns the value of the first override with that name. nullopt means the plan leaves the
// variable out, which the tests use to check for absence.
std::optional<std::string> env_value(const LaunchPlan& plan, const std::string& name) {
  for (const auto& [key, value] : plan.env_overrides) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// The folders a launch chooses among: the build-time source tree, the
// packaged runtime and some other existing folder.
class LaunchPlanTest : public ::testing::Test {
 protected:
  // The data folder is left uncreated, because plans only name it.
  void SetUp() override {
    fs::create_directories(dev_);
    fs::create_directories(packaged_);
    fs::create_directories(other_);
  }

  // The launch reads only `vars`: every other variable is unset for it; its
  // accounts are `accounts`.
  LaunchPlan plan(bool packaged, const EnvList& vars = {},
                  const qv::sys::AccountDatabase& accounts = shared_group_of_files()) {
    // Holds only `vars`, so nothing from the process environment reaches the plan.
    qv::sys::MapEnvironment env;
    for (const auto& [name, value] : vars) env.set(name, value);
    // The ready file's folder name holds a space, and fixed_args rebuilds the same path, so every
    // argument comparison covers a path with a space in it.
    LaunchInputs inputs{
        .ready_file = dir_.path() / "ready dir" / "desktop-shell-ready.json",
        .shutdown_token = "qv-shell-2a-17",
        .packaged_runtime = packaged ? std::optional<fs::path>(packaged_) : std::nullopt,
        .dev_client_root = dev_,
        .client_runtime_data_dir = data_dir_,
    };
    // The default accounts make any group write on the test's files count as shared.
    return plan_runtime_launch(inputs, env, accounts);
  }

  // The arguments after the leading one, for a port text and profile switch.
  std::vector<std::string> fixed_args(const std::string& port_text) const {
    // These are 12 strings. A script plan puts the entry in front of them, giving 13, which is the
    // count EntryProgramAndInterpreter expects.
    return {"--desktop-shell", "shell", "--no-open-browser", "--no-shortcut", "--bind-host", "127.0.0.1",
            "--bind-port", port_text, "--ready-file", (dir_.path() / "ready dir" / "desktop-shell-ready.json").string(),
            "--shutdown-token", "qv-shell-2a-17"};
  }

  // Declared before the paths below, because members are initialized in declaration order and each
  // path is built from dir_.
  TempDir dir_;
  fs::path dev_ = dir_.path() / "dev";
  fs::path packaged_ = dir_.path() / "bundled" / "client-runtime";
  fs::path other_ = dir_.path() / "other client";
  fs::path data_dir_ = dir_.path() / "data" / "client-runtime";
};

// With no package and no variables, the plan runs main.py from the source tree with python3 on the
// default port 7778.
TEST_F(LaunchPlanTest, DefaultPlanRunsMainPyFromTheSourceTree) {
  LaunchPlan p = plan(false);
  EXPECT_EQ(p.client_root, dev_);
  EXPECT_EQ(p.entry, dev_ / "main.py");
  EXPECT_TRUE(p.script_entry);
  EXPECT_EQ(p.program, "python3");
  std::vector<std::string> expected{(dev_ / "main.py").string()};
  for (const auto& arg : fixed_args("7778")) expected.push_back(arg);
  EXPECT_EQ(p.args, expected);
  // The root variable is the only override when there is no data root and no build profile.
  EXPECT_EQ(p.env_overrides, (EnvList{{"QUORVALE_CLIENT_ROOT", dev_.string()}}));
  EXPECT_FALSE(p.bundled_shell);
  EXPECT_FALSE(p.data_root.has_value());
  EXPECT_FALSE(p.profile.has_value());
}

TEST_F(LaunchPlanTest, ClientRootDataRootAndBundledShell) {
  struct Case {
    const char* name;
    bool packaged;
    EnvList vars;
    fs::path root;
    bool data_root;
  };
  // A root that names a missing folder falls back to the packaged runtime, or to the source tree
  // when there is none. The development flag is trimmed, so " Yes " counts as on and "0" as off. A
  // named root wins over the flag. A data root appears exactly when the chosen root is the
  // packaged runtime.
  const std::vector<Case> cases = {
      {"packaged runtime", true, {}, packaged_, true},
      {"root with spaces around it", true, {{"QUORVALE_CLIENT_ROOT", "  " + other_.string() + " \t"}}, other_, false},
      {"root naming the packaged runtime", true, {{"QUORVALE_CLIENT_ROOT", packaged_.string()}}, packaged_, true},
      {"same root spelled with extra separators", true,
       {{"QUORVALE_CLIENT_ROOT", (dir_.path() / "bundled").string() + "//./client-runtime/"}}, packaged_, true},
      {"missing root, packaged", true, {{"QUORVALE_CLIENT_ROOT", (dir_.path() / "nope").string()}}, packaged_, true},
      {"missing root, no package", false, {{"QUORVALE_CLIENT_ROOT", (dir_.path() / "nope").string()}}, dev_, false},
      {"blank root", false, {{"QUORVALE_CLIENT_ROOT", "   "}}, dev_, false},
      {"dev flag beats the package", true, {{"QUORVALE_DESKTOP_SHELL_DEV", " Yes "}}, dev_, false},
      {"dev flag off", true, {{"QUORVALE_DESKTOP_SHELL_DEV", "0"}}, packaged_, true},
      {"root beats the dev flag", false,
       {{"QUORVALE_CLIENT_ROOT", other_.string()}, {"QUORVALE_DESKTOP_SHELL_DEV", "1"}}, other_, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LaunchPlan p = plan(c.packaged, c.vars);
    // fs::equivalent is used so that a root spelled with extra separators still matches the folder
    // it names.
    EXPECT_TRUE(fs::equivalent(p.client_root, c.root)) << p.client_root;
    // bundled_shell follows whether a packaged runtime was given, not which root was chosen.
    EXPECT_EQ(p.bundled_shell, c.packaged);
    EXPECT_EQ(p.data_root.has_value(), c.data_root);
    if (c.data_root) {
      EXPECT_EQ(*p.data_root, data_dir_);
    }
    // Whatever root is chosen, the root variable passed on names it exactly as client_root spells
    // it.
    EXPECT_EQ(env_value(p, "QUORVALE_CLIENT_ROOT"), p.client_root.string());
    // The runtime data variable is present only together with a data root.
    EXPECT_EQ(env_value(p, "QV_CLIENT_RUNTIME_ROOT"),
              c.data_root ? std::optional<std::string>(data_dir_.string()) : std::nullopt);
  }
}

TEST_F(LaunchPlanTest, EntryProgramAndInterpreter) {
  const fs::path entries = dir_.path() / "entries";
  // These entry files differ only in the case and kind of their extension, to show which
  // extensions are taken as scripts.
  for (const char* name : {"runtime.PY", "runtime.Py", "runtime.pyw", "runtime"}) write_text(entries / name, "");
  struct Case {
    const char* name;
    std::vector<const char*> programs_in_root;
    EnvList vars;
    fs::path entry;
    bool script;
    std::string program;
  };
  // A .py extension in any case makes a script, while .pyw or no extension makes a program. A
  // named entry wins over a program found in the root. A missing entry falls back to the root's
  // main.py. When both program names exist, the hyphenated one is chosen. A blank interpreter
  // falls back to python3, any other interpreter text is kept untrimmed, and the interpreter is
  // ignored for programs.
  const std::vector<Case> cases = {
      {"no program in the root", {}, {}, other_ / "main.py", true, "python3"},
      {"first program name", {"quorvale-client-runtime"}, {}, other_ / "quorvale-client-runtime", false,
       (other_ / "quorvale-client-runtime").string()},
      {"second program name", {"Quorvale Client Runtime"}, {}, other_ / "Quorvale Client Runtime", false,
       (other_ / "Quorvale Client Runtime").string()},
      {"both program names", {"Quorvale Client Runtime", "quorvale-client-runtime"}, {},
       other_ / "quorvale-client-runtime", false, (other_ / "quorvale-client-runtime").string()},
      {"entry .PY, trimmed", {"quorvale-client-runtime"},
       {{"QUORVALE_CLIENT_ENTRY", " " + (entries / "runtime.PY").string() + "  "}}, entries / "runtime.PY", true,
       "python3"},
      {"entry .Py", {}, {{"QUORVALE_CLIENT_ENTRY", (entries / "runtime.Py").string()}}, entries / "runtime.Py", true,
       "python3"},
      {"entry .pyw is a program", {}, {{"QUORVALE_CLIENT_ENTRY", (entries / "runtime.pyw").string()}},
       entries / "runtime.pyw", false, (entries / "runtime.pyw").string()},
      {"entry without extension", {}, {{"QUORVALE_CLIENT_ENTRY", (entries / "runtime").string()}},
       entries / "runtime", false, (entries / "runtime").string()},
      {"missing entry", {}, {{"QUORVALE_CLIENT_ENTRY", (entries / "gone.py").string()}}, other_ / "main.py", true,
       "python3"},
      {"blank interpreter", {}, {{"QUORVALE_CLIENT_PYTHON", "   "}}, other_ / "main.py", true, "python3"},
      {"interpreter kept with its spaces", {}, {{"QUORVALE_CLIENT_PYTHON", " /opt/py/bin/python3 "}},
       other_ / "main.py", true, " /opt/py/bin/python3 "},
      {"interpreter ignored for programs", {"quorvale-client-runtime"}, {{"QUORVALE_CLIENT_PYTHON", "pypy3"}},
       other_ / "quorvale-client-runtime", false, (other_ / "quorvale-client-runtime").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh folder so that programs written for an earlier case do not linger.
    fs::remove_all(other_);
    fs::create_directories(other_);
    for (const char* program : c.programs_in_root) write_executable(other_ / program, "#!/bin/sh\n");
    EnvList vars = c.vars;
    // The root variable is added after the case's own variables, so every case picks among the
    // files in other_.
    vars.emplace_back("QUORVALE_CLIENT_ROOT", other_.string());
    LaunchPlan p = plan(false, vars);
    EXPECT_EQ(p.entry, c.entry);
    EXPECT_EQ(p.script_entry, c.script);
    EXPECT_EQ(p.program, c.program);
    ASSERT_FALSE(p.args.empty());
    if (c.script) {
      EXPECT_EQ(p.args.front(), c.entry.string());
      // The 13 arguments are the entry plus the 12 fixed ones; a program takes the 12 fixed ones
      // directly.
      EXPECT_EQ(p.args.size(), 13u);
    } else {
      EXPECT_EQ(p.args.front(), "--desktop-shell");
      EXPECT_EQ(p.args.size(), 12u);
    }
  }
}

// The port text is passed on verbatim, with no parsing, and defaults to "7778". Only the four
// exact lowercase profile names become a trailing "--name" switch; any other spelling adds
// nothing.
TEST_F(LaunchPlanTest, PortTextAndProfileSwitch) {
  struct Case {
    const char* name;
    EnvList vars;
    std::string port_text;
    std::optional<std::string> profile_switch;
  };
  const std::vector<Case> cases = {
      {"unset", {}, "7778", std::nullopt},
      {"number", {{"QUORVALE_CLIENT_BIND_PORT", "8000"}}, "8000", std::nullopt},
      {"plus sign kept", {{"QUORVALE_CLIENT_BIND_PORT", "+8000"}}, "+8000", std::nullopt},
      {"leading space kept", {{"QUORVALE_CLIENT_BIND_PORT", " 8000"}}, " 8000", std::nullopt},
      {"letters kept", {{"QUORVALE_CLIENT_BIND_PORT", "abc"}}, "abc", std::nullopt},
      {"empty text", {{"QUORVALE_CLIENT_BIND_PORT", ""}}, "", std::nullopt},
      {"web", {{"QUORVALE_CLIENT_PROFILE", "web"}}, "7778", "--web"},
      {"local", {{"QUORVALE_CLIENT_PROFILE", "local"}}, "7778", "--local"},
      {"server", {{"QUORVALE_CLIENT_PROFILE", "quorvale_server"}}, "7778", "--quorvale_server"},
      {"webserver", {{"QUORVALE_CLIENT_PROFILE", "quorvale_webserver"}}, "7778", "--quorvale_webserver"},
      {"capital W", {{"QUORVALE_CLIENT_PROFILE", "Web"}}, "7778", std::nullopt},
      {"leading space", {{"QUORVALE_CLIENT_PROFILE", " web"}}, "7778", std::nullopt},
      {"unknown", {{"QUORVALE_CLIENT_PROFILE", "desktop"}}, "7778", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LaunchPlan p = plan(false, c.vars);
    std::vector<std::string> expected{(dev_ / "main.py").string()};
    for (const auto& arg : fixed_args(c.port_text)) expected.push_back(arg);
    // The profile switch, when there is one, comes after every fixed argument.
    if (c.profile_switch) expected.push_back(*c.profile_switch);
    EXPECT_EQ(p.args, expected);
  }
}

TEST_F(LaunchPlanTest, BuildProfileVariablesAreTrimmedAndBlankOnesLeftOut) {
  // The profile sits under _internal in the root. String values are trimmed, including the escaped
  // space around v1, and blank, empty and null values are left out.
  write_text(other_ / "_internal" / "build_profile.json",
             R"({"built_at": "2026-01-02T03:04:05Z", "git_commit": "  0123abcd \n", "build_tag": " nightly ",)"
             R"( "version_source": "   ", "git_version": null, "latest_commit_subject": "Fix it",)"
             R"( "latest_commit_body": "", "version_description": "\u3000v1\u3000"})");
  // The named root wins over the packaged runtime, so there is no data root and the overrides hold
  // only the root and build variables.
  LaunchPlan p = plan(true, {{"QUORVALE_CLIENT_ROOT", other_.string()}});
  ASSERT_TRUE(p.profile.has_value());
  // The build variables follow the root in a fixed order that differs from their order in the JSON
  // file.
  EXPECT_EQ(p.env_overrides, (EnvList{{"QUORVALE_CLIENT_ROOT", other_.string()},
                                      {"QV_BUILD_TAG", "nightly"},
                                      {"QV_GIT_COMMIT", "0123abcd"},
                                      {"QV_LATEST_COMMIT_SUBJECT", "Fix it"},
                                      {"QV_VERSION_DESCRIPTION", "v1"},
                                      {"QV_BUILT_AT", "2026-01-02T03:04:05Z"}}));

  write_text(other_ / "_internal" / "build_profile.json", R"({"git_commit": " \t "})");
  // A build profile is read even without a package. Here it is present but every value is blank,
  // so it adds no variable.
  p = plan(false, {{"QUORVALE_CLIENT_ROOT", other_.string()}});
  ASSERT_TRUE(p.profile.has_value());
  EXPECT_EQ(p.env_overrides, (EnvList{{"QUORVALE_CLIENT_ROOT", other_.string()}}));
}

// The runtime starts in the client root, so a relative root or entry is taken
// against the shell's working folder before it is tested: what was tested is
// what is started.
TEST_F(LaunchPlanTest, RelativeRootAndEntryAreTakenAgainstTheWorkingFolder) {
  write_text(dir_.path() / "entries" / "runtime.py", "");
  write_executable(other_ / "quorvale-client-runtime", "#!/bin/sh\n");
  const fs::path shell_folder = fs::current_path();
  // The working folder is changed for planning only, and it is restored before any check so that a
  // failing expectation cannot leave the process inside the temporary tree.
  fs::current_path(dir_.path());
  // The root is trimmed first and then taken against dir_, which gives an absolute path to other
  // client.
  LaunchPlan by_root = plan(false, {{"QUORVALE_CLIENT_ROOT", " other client "}});
  LaunchPlan by_entry = plan(false, {{"QUORVALE_CLIENT_ROOT", "./other client/"},
                                     {"QUORVALE_CLIENT_ENTRY", "entries/runtime.py"}});
  // A relative root that is missing falls back to the packaged runtime, and the missing relative
  // entry falls back to main.py there.
  LaunchPlan missing = plan(true, {{"QUORVALE_CLIENT_ROOT", "dev/nope"}, {"QUORVALE_CLIENT_ENTRY", "nope.py"}});
  fs::current_path(shell_folder);

  EXPECT_EQ(by_root.client_root, dir_.path() / "other client");
  EXPECT_EQ(by_root.program, (dir_.path() / "other client" / "quorvale-client-runtime").string());
  EXPECT_EQ(env_value(by_root, "QUORVALE_CLIENT_ROOT"), (dir_.path() / "other client").string());
  // The "./" spelling may survive when the path is made absolute, so the root is checked for being
  // absolute and equivalent rather than equal.
  EXPECT_TRUE(by_entry.client_root.is_absolute());
  EXPECT_TRUE(fs::equivalent(by_entry.client_root, other_));
  EXPECT_EQ(by_entry.entry, dir_.path() / "entries" / "runtime.py");
  EXPECT_EQ(by_entry.args.front(), (dir_.path() / "entries" / "runtime.py").string());
  EXPECT_EQ(missing.client_root, packaged_);
  EXPECT_EQ(missing.entry, packaged_ / "main.py");
}

// Linux paths are bytes: a client root or ready file whose name is not UTF-8
// reaches the runtime unchanged, in the program path, the script argument,
// --ready-file and the working folder.
TEST_F(LaunchPlanTest, PathsThatAreNotUtf8ReachTheRuntimeAsTheirOwnBytes) {
  // A shell snippet that writes the working folder, then $0 and each argument, one per line, into
  // the file that QV_TEST_REPORT names.
  const std::string recorder = "{ pwd; printf '%s\\n' \"$0\" \"$@\"; } > \"$QV_TEST_REPORT\"\n";
  // Both folder names hold bytes that are not valid UTF-8.
  const fs::path program_root = dir_.path() / "program-\xFF\xFEroot";
  const fs::path script_root = dir_.path() / "script-\xC3root";
  // The program root gets an executable. The script root gets only main.py, which the interpreter
  // "sh" runs because the interpreter variable names it.
  write_executable(program_root / "quorvale-client-runtime", "#!/bin/sh\n" + recorder);
  write_text(script_root / "main.py", recorder);
  const fs::path ready = dir_.path() / "ready-\xE9" / "desktop-shell-ready.json";
  const fs::path report = dir_.path() / "argv.txt";

  for (const fs::path& root : {program_root, script_root}) {
    SCOPED_TRACE(qv::sys::path_text(root));
    LaunchInputs inputs{.ready_file = ready,
                        .shutdown_token = "qv-shell-2a-17",
                        .packaged_runtime = root,
                        .dev_client_root = dev_,
                        .client_runtime_data_dir = data_dir_};
    // Each root is given as the packaged runtime, with no root variable, so it is the root the
    // plan chooses.
    const LaunchPlan p = plan_runtime_launch(inputs, qv::sys::MapEnvironment{{"QUORVALE_CLIENT_PYTHON", "sh"}});
    const bool script = root == script_root;
    // native() compares the raw bytes of the path, not a converted text form.
    EXPECT_EQ(p.program, script ? "sh" : (root / "quorvale-client-runtime").native());
    if (script) {
      EXPECT_EQ(p.args.front(), (root / "main.py").native());
    }
    // --ready-file sits at index 8 of the fixed arguments, so the file follows at 9. A script's
    // entry shifts it to 10.
    EXPECT_EQ(p.args[script ? 10 : 9], ready.native());
    EXPECT_EQ(env_value(p, "QUORVALE_CLIENT_ROOT"), root.native());

    // Started as launch_runtime starts it.
    auto env = p.env_overrides;
    env.emplace_back("QV_TEST_REPORT", report.native());
    // The working folder is the client root, so the first line of the report is that root.
    auto child = qv::sys::spawn_process(
        {.program = p.program, .args = p.args, .working_dir = p.client_root, .env_overrides = env});
    ASSERT_TRUE(child.has_value()) << child.error();
    ASSERT_TRUE(child->wait());
    std::vector<std::string> expected{root.native()};
    if (!script) expected.push_back(p.program);  // $0 of a program; sh gives the script as $0
    for (const auto& arg : p.args) expected.push_back(arg);
    EXPECT_EQ(qv::test::text_lines(qv::test::read_text(report)), expected);
  }
}

// Lets `uid` reach the folder's entries without being able to change them.
void let_others_through(const fs::path& dir) { fs::permissions(dir, fs::perms::others_exec, fs::perm_options::add); }

// Writes the file as another user would, from a forked child that has become
// that user; false when this process may not do that (it is not root).
bool plant_as(uid_t uid, const fs::path& file, const std::string& text) {
  // Only root can switch to another user, and callers treat false as a case that cannot be
  // arranged.
  if (::geteuid() != 0) return false;
  const pid_t child = ::fork();
  if (child == 0) {
    // The group is dropped first, because once the uid is no longer root the process may not
    // change its group. The uid doubles as the gid.
    if (::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(2);
    // O_EXCL makes the open fail if the file already exists, so the file ends up newly created and
    // owned by that user.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) ::_exit(3);
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::_exit(written ? 0 : 4);
  }
  int status = 0;
  // Succeeds only when the fork worked, the child was reaped, and it exited normally with status
  // 0. Statuses 2 to 4 mark which step failed.
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The last-resort root (no packaged runtime, no root variable, no
// development flag) is used only when no user but the shell's and root can
// change it or the entry found in it; a root the user named is used as it is.
TEST_F(LaunchPlanTest, ALastResortRootRunsOnlyWhatNoOtherUserCanChange) {
  // 65534 serves as the other user's uid and gid.
  constexpr uid_t kNobody = 65534;
  const bool root_user = ::geteuid() == 0;
  struct Case {
    const char* name;
    fs::perms root_mode;
    std::function<bool(const fs::path& root)> arrange;  // false: cannot be arranged here, skipped
    EnvList vars;
    // "{root}" stands for the root, "{entry}" for the entry, "{gid}" for the
    // root's group; the way round follows.
    std::optional<std::string> refusal;
  };
  // chown needs privilege, so without it the arrange step returns false and the case is skipped.
  const auto chown_to_nobody = [](const fs::path& file) { return ::chown(file.c_str(), kNobody, kNobody) == 0; };
  // Refusal texts print the mode as four octal digits including the special bits, so 01777 gives
  // "1777". A writable group adds a note because the default accounts share it. Entry checks
  // follow a symbolic link to its target. A missing root reports the system's error text. The root
  // is judged before its entry, as the planted case shows. A named root or entry, or the
  // development flag, skips every check.
  const std::vector<Case> cases = {
      {"a sound root and entry", fs::perms(0755), [](const fs::path& r) { write_text(r / "main.py", ""); return true; },
       {}, std::nullopt},
      {"a sound root without its entry", fs::perms(0755), [](const fs::path&) { return true; }, {}, std::nullopt},
      {"a world-writable root", fs::perms(0777), [](const fs::path&) { return true; }, {},
       "refusing the fallback client root {root}: other users may write to it (mode 0777)"},
      {"a sticky world-writable root, as /tmp", fs::perms(01777), [](const fs::path&) { return true; }, {},
       "refusing the fallback client root {root}: other users may write to it (mode 1777)"},
      {"a group-writable root", fs::perms(0775), [](const fs::path&) { return true; }, {},
       "refusing the fallback client root {root}: other users may write to it (mode 0775, and its group {gid} is not "
       "its owner's alone)"},
      {"main.py planted by another user in a shared root", fs::perms(01777),
       [&](const fs::path& r) { return plant_as(kNobody, r / "main.py", "print('planted')\n"); }, {},
       "refusing the fallback client root {root}: other users may write to it (mode 1777)"},
      {"an entry that belongs to another user", fs::perms(0755),
       [&](const fs::path& r) {
         write_executable(r / "quorvale-client-runtime", "");
         return chown_to_nobody(r / "quorvale-client-runtime");
       },
       {}, "refusing the client entry {entry} in the fallback client root: it belongs to another user (uid 65534)"},
      {"an entry others may write", fs::perms(0755),
       [](const fs::path& r) {
         write_text(r / "main.py", "");
         fs::permissions(r / "main.py", fs::perms(0646));
         return true;
       },
       {}, "refusing the client entry {entry} in the fallback client root: other users may write to it (mode 0646)"},
      {"an entry linked to another user's file", fs::perms(0755),
       [&](const fs::path& r) {
         write_executable(dir_.path() / "theirs", "");
         // The link itself belongs to the test; only its target is given to the other user.
         fs::create_symlink(dir_.path() / "theirs", r / "quorvale-client-runtime");
         return chown_to_nobody(dir_.path() / "theirs");
       },
       {}, "refusing the client entry {entry} in the fallback client root: it belongs to another user (uid 65534)"},
      {"a root that belongs to another user", fs::perms(0755), chown_to_nobody, {},
       "refusing the fallback client root {root}: it belongs to another user (uid 65534)"},
      {"a root that does not exist", fs::perms(0755), [](const fs::path& r) { fs::remove(r); return true; }, {},
       "refusing the fallback client root {root}: cannot inspect it: No such file or directory"},
      // Asked for by the user: used as they are.
      {"a world-writable root the user named", fs::perms(0777), [](const fs::path&) { return true; },
       {{"QUORVALE_CLIENT_ROOT", "{root}"}}, std::nullopt},
      {"a world-writable root in development mode", fs::perms(0777), [](const fs::path&) { return true; },
       {{"QUORVALE_DESKTOP_SHELL_DEV", "1"}}, std::nullopt},
      {"an entry others may write, named by the user", fs::perms(0755),
       [](const fs::path& r) {
         write_text(r / "mine.py", "");
         fs::permissions(r / "mine.py", fs::perms(0666));
         return true;
       },
       {{"QUORVALE_CLIENT_ENTRY", "{root}/mine.py"}}, std::nullopt},
  };
  // Fills each placeholder's first occurrence with the plan's root, entry or the root's gid. The
  // gid becomes "?" when the root cannot be stat'ed, which only the missing-root case meets, and
  // its text has no {gid}.
  const auto with_paths = [](std::string text, const LaunchPlan& p) {
    struct stat root_info {};
    const std::string gid = ::stat(p.client_root.c_str(), &root_info) == 0 ? std::to_string(root_info.st_gid) : "?";
    for (auto [name, value] :
         {std::pair{"{root}", p.client_root.string()}, {"{entry}", p.entry.string()}, {"{gid}", gid}}) {
      if (auto at = text.find(name); at != std::string::npos) text.replace(at, std::string_view(name).size(), value);
    }
    return text;
  };
  // This is done once before the loop, so that plant_as's child can reach dev_ through dir_.
  let_others_through(dir_.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // dev_ is rebuilt for every case, and the symlink case's target is removed, so no case sees
    // files or owners left by another. fs::remove simply returns false when there is nothing to
    // remove.
    fs::remove_all(dev_);
    fs::create_directories(dev_);
    fs::remove(dir_.path() / "theirs");
    // The mode is set before arranging, because one arrange step removes dev_ altogether.
    fs::permissions(dev_, c.root_mode);
    // Failing to arrange a case is acceptable only when the test is not running as root.
    if (!c.arrange(dev_)) {
      EXPECT_FALSE(root_user) << "could not be arranged";
      continue;
    }
    EnvList vars = c.vars;
    for (auto& [name, value] : vars) {
      // Six is the length of "{root}", which is replaced with dev_.
      if (auto at = value.find("{root}"); at != std::string::npos) value.replace(at, 6, dev_.string());
    }
    LaunchPlan p = plan(false, vars);
    // Only the cases that do not name a root check that the last-resort root was the one chosen.
    if (c.vars.empty() || c.vars[0].first != "QUORVALE_CLIENT_ROOT") {
      EXPECT_EQ(p.client_root, dev_);
    }
    // An accepted root leaves the refusal empty; a refused one holds the reason followed by
    // kWayRound.
    EXPECT_EQ(p.untrusted_fallback,
              c.refusal ? std::optional(with_paths(*c.refusal, p) + kWayRound) : std::nullopt);
  }
}

// Group write is harmless in the owner's private group: one that nobody but
// the owner belongs to, by primary group or by member list. Everywhere else,
// or when the databases cannot tell, it is refused as others' write is.
TEST_F(LaunchPlanTest, ALastResortRootItsGroupMayWriteRunsOnlyInTheOwnersPrivateGroup) {
  using qv::sys::Account;
  const uid_t me = ::geteuid();
  constexpr uid_t kOther = 4321;
  struct Case {
    const char* name;
    fs::perms root_mode, entry_mode;
    // The databases, given the group of the root and entry.
    std::function<FakeAccounts(gid_t group)> accounts;
    std::optional<std::string> refused;  // "root" or "entry"
  };
  // Makes a per-gid factory. Accounts whose primary gid is 0 are given the group under test, so
  // `mine` and `theirs` have it as their primary group, while the `_elsewhere` accounts sit in
  // group 77777.
  const auto db = [](std::vector<Account> accounts, std::optional<qv::sys::Group> group) {
    return [accounts, group](gid_t gid) {
      FakeAccounts fake;
      std::vector<Account> all = accounts;
      for (auto& account : all) {
        if (account.primary_gid == 0) account.primary_gid = gid;  // 0: the group under test
      }
      fake.all = all;
      if (group) fake.groups[gid] = *group;
      return fake;
    };
  };
  // alias shares the owner's uid under another name, so a member list naming it still counts as
  // the owner alone.
  const Account mine{"me", me, 0}, mine_elsewhere{"me", me, 77777}, alias{"me-too", me, 0},
      theirs{"other", kOther, 0}, theirs_elsewhere{"other", kOther, 77777};
  // The group counts as private when it is the owner's primary group with no member list, or when
  // its members all resolve to the owner's uid. It is refused when it has another member, is
  // another account's primary group, has no member at all, names an unknown account, is unknown
  // itself, or when the accounts cannot be read. Others' write is refused whatever the group.
  const std::vector<Case> cases = {
      {"the owner's primary group, no member list", fs::perms(0775), fs::perms(0664),
       db({mine, theirs_elsewhere}, qv::sys::Group{"me", {}}), std::nullopt},
      {"a group whose member list is the owner alone", fs::perms(0775), fs::perms(0664),
       db({mine_elsewhere, theirs_elsewhere}, qv::sys::Group{"me", {"me"}}), std::nullopt},
      {"the owner under a second name", fs::perms(02775), fs::perms(0644),
       db({mine, alias, theirs_elsewhere}, qv::sys::Group{"me", {"me-too"}}), std::nullopt},
      {"a group with another member", fs::perms(0775), fs::perms(0644),
       db({mine, theirs_elsewhere}, qv::sys::Group{"me", {"me", "other"}}), "root"},
      {"a group that is another account's primary group", fs::perms(0775), fs::perms(0644),
       db({mine, theirs}, qv::sys::Group{"me", {}}), "root"},
      {"a group without any member", fs::perms(0775), fs::perms(0644),
       db({mine_elsewhere, theirs_elsewhere}, qv::sys::Group{"nobody-at-all", {}}), "root"},
      {"a member name that is no account's", fs::perms(0775), fs::perms(0644),
       db({mine}, qv::sys::Group{"me", {"me", "gone"}}), "root"},
      {"a group the database does not know", fs::perms(0775), fs::perms(0644), db({mine}, std::nullopt), "root"},
      {"an account database that cannot be read", fs::perms(0775), fs::perms(0644),
       [&](gid_t gid) {
         // The group is known, but the account list becomes unreadable.
         FakeAccounts fake = db({mine}, qv::sys::Group{"me", {}})(gid);
         fake.all.reset();
         return fake;
       },
       "root"},
      {"a shared group that may write the entry only", fs::perms(0755), fs::perms(0664),
       db({mine, theirs_elsewhere}, qv::sys::Group{"me", {"other"}}), "entry"},
      {"a private group does not excuse others' write", fs::perms(0777), fs::perms(0644),
       db({mine}, qv::sys::Group{"me", {}}), "root"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dev_);
    fs::create_directories(dev_);
    write_text(dev_ / "main.py", "");
    // The 02775 mode also sets the setgid bit; the expected text prints it as "2775".
    fs::permissions(dev_, c.root_mode);
    fs::permissions(dev_ / "main.py", c.entry_mode);
    struct stat root_info {}, entry_info {};
    ASSERT_EQ(::stat(dev_.c_str(), &root_info), 0);
    ASSERT_EQ(::stat((dev_ / "main.py").c_str(), &entry_info), 0);
    // main.py is created inside dev_, so it takes the same group, and the test relies on that to
    // judge a single group.
    ASSERT_EQ(root_info.st_gid, entry_info.st_gid) << "the fixture judges one group";
    const FakeAccounts accounts = c.accounts(root_info.st_gid);

    LaunchPlan p = plan(false, {}, accounts);
    if (!c.refused) {
      EXPECT_EQ(p.untrusted_fallback, std::nullopt);
      continue;
    }
    // Four octal digits and the terminator fit in 8 bytes; for example 0664 becomes "0664".
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(*c.refused == "root" ? c.root_mode
                                                                                       : c.entry_mode));
    // The group note appears only when the root itself is not writable by others. An entry refusal
    // therefore shows the entry's mode together with the group note.
    const std::string why = (c.root_mode & fs::perms::others_write) != fs::perms::none
                                ? std::string("other users may write to it (mode ") + mode + ")"
                                : std::string("other users may write to it (mode ") + mode + ", and its group " +
                                      std::to_string(root_info.st_gid) + " is not its owner's alone)";
    const std::string what =
        *c.refused == "root"
            ? "refusing the fallback client root " + dev_.string()
            : "refusing the client entry " + (dev_ / "main.py").string() + " in the fallback client root";
    EXPECT_EQ(p.untrusted_fallback, what + ": " + why + kWayRound);
  }
}

// A fake runtime that reports its working folder, arguments and two
// variables, then stays up until it is ended.
constexpr const char* kReportingRuntime =
    "#!/bin/sh\n"
    "{ pwd; printf '%s\\n' \"$@\"; echo \"root=$QUORVALE_CLIENT_ROOT\"; echo \"commit=$QV_GIT_COMMIT\"; }"
    " > \"$QV_TEST_REPORT.part\"\n"
    "mv \"$QV_TEST_REPORT.part\" \"$QV_TEST_REPORT\"\n"
    "exec sleep 30\n";

class LaunchRuntimeTest : public ::testing::Test {
 protected:
  // The root variable names client_, so these launches use a root the user named, and the
  // last-resort checks do not apply to them. The inherited commit shows what the runtime gets when
  // the build profile leaves the commit out.
  void SetUp() override {
    for (const auto& name : kReadVariables) shell_.env().unset(name);
    shell_.env().set("QV_TEST_REPORT", report_.string());
    shell_.env().set("QV_GIT_COMMIT", "inherited-commit");
    shell_.env().set("QUORVALE_CLIENT_ROOT", client_.string());
    fs::create_directories(client_);
  }
  // The fake runtime sleeps for 30 seconds, so any stored child is killed with its process tree
  // and then reaped.
  void TearDown() override {
    auto slot = shell_.state().child.lock();
    if (slot.child()) {
      qv::sys::kill_process_tree(static_cast<pid_t>(slot.child()->id()));
      slot.child()->wait();
    }
  }
  // Keeps only the records whose event begins with runtime_spawn, in the order they were logged.
  std::vector<nlohmann::json> launch_records() {
    std::vector<nlohmann::json> records;
    for (auto& record : shell_.log_records()) {
      std::string event = record["extra"]["event"];
      if (event.starts_with("runtime_spawn")) records.push_back(record);
    }
    return records;
  }

  // Built with port 8123 and this shutdown token; the planned arguments still carry the default
  // port, as the report shows.
  qv::test::ShellFixture shell_{8123, "qv-shell-7-abc"};
  fs::path client_ = shell_.root() / "client root";
  fs::path report_ = shell_.root() / "report.txt";
};

TEST_F(LaunchRuntimeTest, StartsTheRuntimeOnceAndLogsIt) {
  // The fake runtime writes to a .part file and renames it, so wait_until never sees a
  // half-written report.
  write_executable(client_ / "quorvale-client-runtime", kReportingRuntime);
  // A blank commit yields no override. The build tag is logged untrimmed, as the prepare record
  // shows.
  write_text(client_ / "build_profile.json", R"({"build_tag": " tag-1 ", "git_commit": " "})");
  // A stale ready file from before; the launch removes it.
  write_text(shell_.state().ready_file, "{}");

  ASSERT_EQ(qv::launch_runtime(shell_.app(), shell_.state()), (std::expected<void, std::string>{}));
  EXPECT_FALSE(fs::exists(shell_.state().ready_file));
  EXPECT_TRUE(shell_.state().runtime_owned.load());
  std::uint32_t pid = 0;
  {
    auto slot = shell_.state().child.lock();
    ASSERT_TRUE(slot.child().has_value());
    pid = slot.child()->id();
  }
  // The report should appear within 5 seconds.
  ASSERT_TRUE(qv::test::wait_until([&] { return fs::exists(report_); }, 5s));
  // The working folder is compared with the canonical form of client_. The arguments carry port
  // 7778 and the fixture's token, and the commit is the inherited one.
  EXPECT_EQ(qv::test::text_lines(qv::test::read_text(report_)),
            (std::vector<std::string>{fs::canonical(client_).string(), "--desktop-shell", "shell",
                                      "--no-open-browser", "--no-shortcut", "--bind-host", "127.0.0.1",
                                      "--bind-port", "7778", "--ready-file", shell_.state().ready_file.string(),
                                      "--shutdown-token", "qv-shell-7-abc", "root=" + client_.string(),
                                      "commit=inherited-commit"}));

  auto records = launch_records();
  // A good launch leaves exactly two records, one for preparing and one for the spawn. The spawn
  // record carries the child's pid and the fixture's port.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["level"], "INFO");
  EXPECT_EQ(records[0]["msg"], "[桌面壳] 准备拉起本地运行时");
  EXPECT_EQ(records[0]["extra"], (nlohmann::json{{"event", "runtime_spawn_prepare"},
                                                  {"client_root", client_.string()},
                                                  {"client_entry", (client_ / "quorvale-client-runtime").string()},
                                                  {"ready_file", shell_.state().ready_file.string()},
                                                  {"bundled_shell", "false"},
                                                  {"build_tag", " tag-1 "}}));
  EXPECT_EQ(records[1]["msg"], "[桌面壳] 本地运行时已启动");
  EXPECT_EQ(records[1]["extra"], (nlohmann::json{{"event", "runtime_spawned"},
                                                  {"pid", std::to_string(pid)},
                                                  {"bind_port", "8123"}}));

  // A stored child makes a second launch a no-op: no removal, no record.
  write_text(shell_.state().ready_file, "{}");
  // The stored child makes this second launch return success without touching anything.
  ASSERT_EQ(qv::launch_runtime(shell_.app(), shell_.state()), (std::expected<void, std::string>{}));
  EXPECT_TRUE(fs::exists(shell_.state().ready_file));
  EXPECT_EQ(launch_records().size(), 2u);
  EXPECT_EQ(shell_.state().child.lock().child()->id(), pid);
}

// The user's own choice of root is not second-guessed, however shared it is.
TEST_F(LaunchRuntimeTest, AWorldWritableRootTheUserNamedStillRuns) {
  write_executable(client_ / "quorvale-client-runtime", kReportingRuntime);
  // The mode includes the sticky bit and others' write, yet a named root is not checked.
  fs::permissions(client_, fs::perms(01777));
  ASSERT_EQ(qv::launch_runtime(shell_.app(), shell_.state()), (std::expected<void, std::string>{}));
  EXPECT_TRUE(qv::test::wait_until([&] { return fs::exists(report_); }, 5s));
  EXPECT_EQ(launch_records().back()["extra"]["event"], "runtime_spawned");
}

TEST_F(LaunchRuntimeTest, FailedCreationReportsTheSystemText) {
  // With no program in client_, main.py is run through this interpreter, and the interpreter does
  // not exist.
  shell_.env().set("QUORVALE_CLIENT_PYTHON", "qv-no-such-interpreter");
  auto result = qv::launch_runtime(shell_.app(), shell_.state());
  ASSERT_FALSE(result.has_value());
  // The error carries the system's text. Nothing is stored, and only the prepare record is
  // written, naming main.py even though it is missing.
  EXPECT_EQ(result.error(), "failed to launch Quorvale client runtime: No such file or directory");
  EXPECT_FALSE(shell_.state().runtime_owned.load());
  EXPECT_FALSE(shell_.state().child.lock().child().has_value());
  auto records = launch_records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["extra"]["event"], "runtime_spawn_prepare");
  EXPECT_EQ(records[0]["extra"]["client_entry"], (client_ / "main.py").string());
}

TEST_F(LaunchRuntimeTest, PoisonedSlotOrClaimedExitLaunchesNothing) {
  write_executable(client_ / "quorvale-client-runtime", kReportingRuntime);
  write_text(shell_.state().ready_file, "{}");
  {
    // A separate fixture is used so that shell_ is left usable for the second half.
    qv::test::ShellFixture poisoned;
    poisoned.env().set("QUORVALE_CLIENT_ROOT", client_.string());
    poisoned.state().child.poison_for_test();
    auto result = qv::launch_runtime(poisoned.app(), poisoned.state());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "desktop shell child state poisoned");
    EXPECT_FALSE(poisoned.state().runtime_owned.load());
    // No log file at all, so a poisoned slot stops the launch before anything is logged.
    EXPECT_FALSE(fs::exists(poisoned.log_file()));
  }
  // An exit that has begun wins over a launch that has not yet started.
  ASSERT_TRUE(shell_.state().claim_exit());
  auto result = qv::launch_runtime(shell_.app(), shell_.state());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "desktop shell is exiting");
  EXPECT_FALSE(shell_.state().runtime_owned.load());
  EXPECT_FALSE(shell_.state().child.lock().child().has_value());
  EXPECT_TRUE(fs::exists(shell_.state().ready_file));
  EXPECT_FALSE(fs::exists(report_));
}

}  // namespace
