// The values set-up derives: the port, the shutdown token, the ready-file folder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "context/app_context.h"
#include "framework/app_handle.h"
#include "main/setup_app.h"
#include "shared/per_user_folders.h"
#include "support/scoped_env.h"

namespace qv {
namespace {

using test::ScopedEnv;

// An unset value and an empty one are separate cases, and both fall back to 7778.
struct PortCase {
  std::optional<std::string> value;  // nullopt: unset
  std::uint16_t expected;
};

TEST(BindPortFromEnv, FollowsTheStrictDecimalRule) {
  // The accepted form is an optional single "+" followed by ASCII digits with a value of at most
  // 65535. Leading zeros are allowed in any number, as in the 24-character case. Blanks, signs
  // other than one "+", fractions, hex, other digit scripts and overflow all give 7778 rather than
  // a wrapped or partial value.
  const PortCase cases[] = {
      {std::nullopt, 7778}, {"", 7778},         {"8080", 8080},    {"+8080", 8080},   {"08080", 8080},
      {"65535", 65535},     {"0", 0},           {"+0", 0},         {" 8080", 7778},   {"8080 ", 7778},
      {"-8080", 7778},      {"+", 7778},        {"++80", 7778},    {"80a", 7778},     {"8080.0", 7778},
      {"65536", 7778},      {"0x1f", 7778},     {"٨٠", 7778},      {"99999999999999999999", 7778},
      {"000000000000000000008080", 8080},
  };
  for (const auto& c : cases) {
    // The variable is restored when env leaves scope, so each case starts from the same
    // environment.
    ScopedEnv env({{"QUORVALE_CLIENT_BIND_PORT", c.value}});
    EXPECT_EQ(bind_port_from_env(), c.expected) << (c.value ? "'" + *c.value + "'" : "unset");
  }
}

// A value that is not valid text is treated as unset, not as a malformed number, and so gives the
// default.
TEST(BindPortFromEnv, InvalidUnicodeCountsAsUnset) {
  ScopedEnv env({{"QUORVALE_CLIENT_BIND_PORT", "80\xff"}});
  EXPECT_EQ(bind_port_from_env(), 7778);
}

// The token is the prefix, the pid in lowercase hex, "-", and seconds times 10^9 plus nanoseconds
// in lowercase hex with no padding. For example, pid 26 is "1a", and 1 s plus 5 ns is 1000000005,
// which is "3b9aca05".
TEST(ShutdownToken, IsPrefixPidHexHyphenNanosecondsHex) {
  ASSERT_EQ(kShutdownTokenPrefix.size(), 9u);
  for (char c : kShutdownTokenPrefix) EXPECT_TRUE(c > ' ' && c < 0x7f) << "not printable without blanks";

  const std::string prefix(kShutdownTokenPrefix);
  EXPECT_EQ(make_shutdown_token(26, {.before_epoch = false, .seconds = 1, .nanoseconds = 5}),
            prefix + "1a-3b9aca05");
  EXPECT_EQ(make_shutdown_token(0, {.before_epoch = false, .seconds = 0, .nanoseconds = 0}), prefix + "0-0");
  // A pid of 0xffffffff shows the pid is written as a full unsigned 32-bit value.
  EXPECT_EQ(make_shutdown_token(0xffffffffu, {.before_epoch = false, .seconds = 0, .nanoseconds = 255}),
            prefix + "ffffffff-ff");
  // Beyond 64 bits of nanoseconds (the year 2603): no wrap-around.
  EXPECT_EQ(make_shutdown_token(26, {.before_epoch = false, .seconds = 20'000'000'000, .nanoseconds = 999'999'999}),
            prefix + "1a-1158e46094f6ac9ff");
}

// A clock reading before the epoch gives the single digit "0", whatever the seconds and
// nanoseconds fields hold.
TEST(ShutdownToken, ClockBeforeEpochGivesASingleZero) {
  EXPECT_EQ(make_shutdown_token(26, {.before_epoch = true, .seconds = 0, .nanoseconds = 0}),
            std::string(kShutdownTokenPrefix) + "1a-0");
}

TEST(ShutdownToken, OfThisProcessNowHasOnlyHexDigitsAfterThePid) {
  const std::string token = make_shutdown_token(26, sys::read_wall_clock());
  const std::string head = std::string(kShutdownTokenPrefix) + "1a-";
  ASSERT_EQ(token.substr(0, head.size()), head);
  const std::string tail = token.substr(head.size());
  ASSERT_FALSE(tail.empty());
  EXPECT_EQ(tail.find_first_not_of("0123456789abcdef"), std::string::npos) << tail;
  // The current time is after the epoch and hex is unpadded, so the tail cannot start with "0".
  EXPECT_NE(tail.front(), '0');
}

class ReadyFileDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid and the test name keep concurrent runs and separate tests out of each other's
    // folders.
    scratch_ = std::filesystem::temp_directory_path() /
               ("qv-ready-dir-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(scratch_);
  }
  void TearDown() override { std::filesystem::remove_all(scratch_); }

  // The handle carries only the identifier, so every derived folder ends in kAppIdentifier.
  fw::AppHandle app() const {
    fw::AppContext context;
    context.settings.identifier = kAppIdentifier;
    return fw::AppHandle::detached(context);
  }

  std::filesystem::path scratch_;
};

TEST_F(ReadyFileDir, WithoutPackagedRuntimeIsTheLogFolder) {
  ScopedEnv env({{"XDG_DATA_HOME", scratch_.string()}});
  EXPECT_EQ(ready_file_dir(app(), false), scratch_ / kAppIdentifier / "logs");
}

TEST_F(ReadyFileDir, WithPackagedRuntimeIsTheClientRuntimeDataFolder) {
  ScopedEnv env({{"XDG_DATA_HOME", scratch_.string()}});
  EXPECT_EQ(ready_file_dir(app(), true), client_runtime_data_dir(app()));
  EXPECT_EQ(ready_file_dir(app(), true), scratch_ / kAppIdentifier / "client-runtime");
}

// With HOME and both XDG folders unset, the folder is TMPDIR joined with the identifier, "-" and
// the effective uid.
TEST_F(ReadyFileDir, WithoutAnyUserFolderIsThePrivateTemporaryFolder) {
  ScopedEnv env({{"HOME", std::nullopt}, {"XDG_DATA_HOME", std::nullopt}, {"XDG_RUNTIME_DIR", std::nullopt},
                 {"TMPDIR", scratch_.string()}});
  EXPECT_EQ(ready_file_dir(app(), false), scratch_ / (std::string(kAppIdentifier) + "-" + std::to_string(::geteuid())));
}

// Set-up ends (the framework prints the error and exits 1) before anything is
// unpacked or started when a folder it needs would be an unusable temporary
// folder; the ready file, the log or the unpacked runtime could be planted.
TEST_F(ReadyFileDir, SetUpRefusesATemporaryFolderThatIsNotTheUsersOwn) {
  // The expected private folder is made a link to another folder, so it exists but is not a real
  // folder of its own.
  const std::filesystem::path own = scratch_ / (std::string(kAppIdentifier) + "-" + std::to_string(::geteuid()));
  std::filesystem::create_directory(scratch_ / "planter");
  std::filesystem::create_directory_symlink(scratch_ / "planter", own);
  struct Case {
    const char* what;
    ScopedEnv::Values env;
  };
  // The first case also leaves the base folder without a user folder. The second supplies a config
  // folder, so only the ready file's folder falls back to the temporary one.
  const Case cases[] = {
      {"the base folder needs it", {{"HOME", std::nullopt}, {"XDG_DATA_HOME", std::nullopt},
                                    {"XDG_CONFIG_HOME", std::nullopt}}},
      {"only the ready file's folder needs it", {{"HOME", std::nullopt}, {"XDG_DATA_HOME", std::nullopt},
                                                 {"XDG_CONFIG_HOME", (scratch_ / "config").string()}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Setting the values inside the loop means each case's changes are undone before the next case
    // starts.
    ScopedEnv env;
    env.set(c.env);
    env.set("XDG_RUNTIME_DIR", std::nullopt);
    env.set("TMPDIR", scratch_.string());
    const auto folder = setup_ready_file_dir(app());
    // The folder is printed only when a path came back, which is the case this assertion reports.
    ASSERT_FALSE(folder.has_value()) << *folder;
    EXPECT_EQ(folder.error(), "refusing the private temporary folder " + own.string() +
                                  ": it is not a folder (a link, or a file)");
  }
  // The same folders with a private folder of our own in place.
  std::filesystem::remove(own);
  ScopedEnv env({{"HOME", std::nullopt}, {"XDG_DATA_HOME", std::nullopt}, {"XDG_CONFIG_HOME", std::nullopt},
                 {"XDG_RUNTIME_DIR", std::nullopt}, {"TMPDIR", scratch_.string()}});
  // With the link removed, the same fallback is accepted and returned as the ready-file folder.
  EXPECT_EQ(setup_ready_file_dir(app()), own);
}

}  // namespace
}  // namespace qv
