// The menu builder's contract and the tray menu's quit item, on an
// application without windows (its exit requests are recorded, not acted on).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "framework/app_core.h"
#include "framework/app_handle.h"
#include "framework/menu.h"
#include "shared/shell_state.h"
#include "main/tray_menu.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// Builds an application with no windows. Its identifier names the per-user data folder that the
// log is written under.
fw::AppHandle detached_app() {
  fw::AppContext context;
  context.settings.identifier = "com.quorvale.client.desktop";
  return fw::AppHandle::detached(context);
}

TEST(MenuBuilder, KeepsItemsInOrder) {
  auto menu = fw::MenuBuilder().text("a", "A").separator().text("b", "B").separator().build();
  ASSERT_TRUE(menu.has_value()) << menu.error();
  const auto& items = menu->items();
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].id, "a");
  EXPECT_EQ(items[0].text, "A");
  EXPECT_EQ(items[1].kind, fw::MenuItemSpec::Kind::Separator);
  EXPECT_EQ(items[2].id, "b");
  EXPECT_EQ(items[3].kind, fw::MenuItemSpec::Kind::Separator);
}

TEST(MenuBuilder, RefusesItemsThatCannotBeToldApart) {
  // An empty id is refused, and so is an id used twice, even with a separator between the two
  // uses.
  EXPECT_FALSE(fw::MenuBuilder().text("", "no id").build().has_value());
  EXPECT_FALSE(fw::MenuBuilder().text("x", "one").separator().text("x", "two").build().has_value());
  // Ids are compared whole and case-sensitively.
  EXPECT_TRUE(fw::MenuBuilder().text("x", "one").text("X", "two").text("xx", "three").build().has_value());
}

// The quit item on an application with a registered state and a ready file;
// the log goes to the scratch data folder.
class QuitItem : public ::testing::Test {
 protected:
  void SetUp() override {
    // Points the per-user data folder at the scratch folder, so the log stays inside it.
    env_.set("XDG_DATA_HOME", scratch_.path().string());
    ready_file_ = scratch_ / "desktop-shell-ready.json";
    std::ofstream(ready_file_) << "{}";
    // The state is built around the ready file that the quit clean-up is expected to delete.
    state_ = std::make_shared<ShellState>(ready_file_, "qv-shell-1-0", 7778);
    ASSERT_TRUE(app_.manage(state_));
  }

  std::optional<int> exit_code() {
    // The detached core records the exit code under exit_mutex instead of exiting. An empty value
    // means no exit was asked for.
    std::lock_guard lock(app_.core()->exit_mutex);
    return app_.core()->detached_exit_code;
  }

  std::string log_text() {
    fs::path log = scratch_ / "com.quorvale.client.desktop" / "client-runtime" / "logs" / "desktop-shell.jsonl";
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Overlapping matches are counted too, since each search resumes one past the last hit: "aa"
  // occurs twice in "aaa".
  static int count(const std::string& text, const std::string& needle) {
    int n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  }

  test::ScopedEnv env_;
  test::TempDir scratch_{"qv-tray-menu"};
  fw::AppHandle app_ = detached_app();
  fs::path ready_file_;
  std::shared_ptr<ShellState> state_;
};

// The first quit sets both flags, deletes the ready file, exits with code 0, and logs one request
// and one completion.
TEST_F(QuitItem, RunsTheCleanUpOnceAndExitsWithZero) {
  on_menu_event(app_, fw::MenuEvent{"quit"});
  EXPECT_TRUE(state_->exit_handled.load());
  EXPECT_TRUE(state_->quit_requested.load());
  EXPECT_FALSE(fs::exists(ready_file_));
  EXPECT_EQ(exit_code(), 0);
  std::string log = log_text();
  EXPECT_EQ(count(log, "\"event\":\"app_exit_requested\""), 1) << log;
  EXPECT_EQ(count(log, "\"event\":\"app_exit_completed\""), 1) << log;
  EXPECT_LT(log.find("app_exit_requested"), log.find("app_exit_completed"));

  // A second choice of quit finds the clean-up claimed.
  std::ofstream(ready_file_) << "{}";
  // The ready file is recreated first, so if it survives, the second quit skipped the clean-up.
  on_menu_event(app_, fw::MenuEvent{"quit"});
  EXPECT_TRUE(fs::exists(ready_file_));
  // An unchanged log shows that the second quit wrote no records.
  EXPECT_EQ(log_text(), log);
}

TEST_F(QuitItem, DoesNothingOnceTheExitEventHasClaimedTheCleanUp) {
  // Claiming first acts as the exit event taking the clean-up before the menu does.
  ASSERT_TRUE(state_->claim_exit());
  on_menu_event(app_, fw::MenuEvent{"quit"});
  EXPECT_FALSE(state_->quit_requested.load());
  EXPECT_TRUE(fs::exists(ready_file_));
  EXPECT_FALSE(exit_code().has_value());
  EXPECT_EQ(log_text(), "");
}

TEST_F(QuitItem, OtherIdsAreNotTheQuitItem) {
  // Only the exact id "quit" counts. Other case, a trailing space, an empty id and other ids are
  // all ignored.
  for (const char* id : {"Quit", "quit ", "", "exit", "separator"}) on_menu_event(app_, fw::MenuEvent{id});
  EXPECT_FALSE(state_->exit_handled.load());
  EXPECT_TRUE(fs::exists(ready_file_));
  EXPECT_FALSE(exit_code().has_value());
  EXPECT_EQ(log_text(), "");
}

TEST_F(QuitItem, AMissingReadyFileIsNoError) {
  fs::remove(ready_file_);
  on_menu_event(app_, fw::MenuEvent{"quit"});
  EXPECT_EQ(exit_code(), 0);
  // The clean-up still completes and logs once even when there is nothing to delete.
  EXPECT_EQ(count(log_text(), "app_exit_completed"), 1);
}

}  // namespace
}  // namespace qv
