// The values set-up derives: the port, the shutdown token, the ready-file folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "context/app_context.h"
#include "framework/app_handle.h"
#include "main/setup_app.h"
#include "shared/per_user_folders.h"

namespace qv {
namespace {

// Sets or unsets one variable for the scope and restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

struct PortCase {
  std::optional<std::string> value;  // nullopt: unset
  std::uint16_t expected;
};

TEST(BindPortFromEnv, FollowsTheStrictDecimalRule) {
  const PortCase cases[] = {
      {std::nullopt, 7778}, {"", 7778},         {"8080", 8080},    {"+8080", 8080},   {"08080", 8080},
      {"65535", 65535},     {"0", 0},           {"+0", 0},         {" 8080", 7778},   {"8080 ", 7778},
      {"-8080", 7778},      {"+", 7778},        {"++80", 7778},    {"80a", 7778},     {"8080.0", 7778},
      {"65536", 7778},      {"0x1f", 7778},     {"٨٠", 7778},      {"99999999999999999999", 7778},
      {"000000000000000000008080", 8080},
  };
  for (const auto& c : cases) {
    ScopedEnv env("QUORVALE_CLIENT_BIND_PORT", c.value);
    EXPECT_EQ(bind_port_from_env(), c.expected) << (c.value ? "'" + *c.value + "'" : "unset");
  }
}

TEST(BindPortFromEnv, InvalidUnicodeCountsAsUnset) {
  ScopedEnv env("QUORVALE_CLIENT_BIND_PORT", std::string("80\xff"));
  EXPECT_EQ(bind_port_from_env(), 7778);
}

TEST(ShutdownToken, IsPrefixPidHexHyphenNanosecondsHex) {
  ASSERT_EQ(kShutdownTokenPrefix.size(), 9u);
  for (char c : kShutdownTokenPrefix) EXPECT_TRUE(c > ' ' && c < 0x7f) << "not printable without blanks";

  const std::string prefix(kShutdownTokenPrefix);
  EXPECT_EQ(make_shutdown_token(26, {.before_epoch = false, .seconds = 1, .nanoseconds = 5}),
            prefix + "1a-3b9aca05");
  EXPECT_EQ(make_shutdown_token(0, {.before_epoch = false, .seconds = 0, .nanoseconds = 0}), prefix + "0-0");
  EXPECT_EQ(make_shutdown_token(0xffffffffu, {.before_epoch = false, .seconds = 0, .nanoseconds = 255}),
            prefix + "ffffffff-ff");
  // Beyond 64 bits of nanoseconds (the year 2603): no wrap-around.
  EXPECT_EQ(make_shutdown_token(26, {.before_epoch = false, .seconds = 20'000'000'000, .nanoseconds = 999'999'999}),
            prefix + "1a-1158e46094f6ac9ff");
}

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
  EXPECT_NE(tail.front(), '0');
}

class ReadyFileDir : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = std::filesystem::temp_directory_path() /
               ("qv-ready-dir-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(scratch_);
  }
  void TearDown() override { std::filesystem::remove_all(scratch_); }

  fw::AppHandle app() const {
    fw::AppContext context;
    context.settings.identifier = kAppIdentifier;
    return fw::AppHandle::detached(context);
  }

  std::filesystem::path scratch_;
};

TEST_F(ReadyFileDir, WithoutPackagedRuntimeIsTheLogFolder) {
  ScopedEnv data("XDG_DATA_HOME", scratch_.string());
  EXPECT_EQ(ready_file_dir(app(), false), scratch_ / kAppIdentifier / "logs");
}

TEST_F(ReadyFileDir, WithPackagedRuntimeIsTheClientRuntimeDataFolder) {
  ScopedEnv data("XDG_DATA_HOME", scratch_.string());
  EXPECT_EQ(ready_file_dir(app(), true), client_runtime_data_dir(app()));
  EXPECT_EQ(ready_file_dir(app(), true), scratch_ / kAppIdentifier / "client-runtime");
}

TEST_F(ReadyFileDir, WithoutAnyUserFolderIsTheTemporaryFolder) {
  ScopedEnv home("HOME", std::nullopt);
  ScopedEnv data("XDG_DATA_HOME", std::nullopt);
  ScopedEnv temp("TMPDIR", scratch_.string());
  EXPECT_EQ(ready_file_dir(app(), false), scratch_);
}

}  // namespace
}  // namespace qv
