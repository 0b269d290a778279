// The per-user folders of the framework, from the environment as it is.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "framework/paths.h"
#include "support/app_identity.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

using qv::test::ScopedEnv;
using Env = ScopedEnv::Values;

using qv::test::kAppId;
// Turns a resolved path into its text and a failure into nullopt, so each result compares directly
// against a column of the case table, where `unset` marks a refusal.
std::optional<std::string> text(const std::expected<std::filesystem::path, std::string>& result) {
  return result ? std::optional<std::string>(result->string()) : std::nullopt;
}

TEST(PathResolver, FoldersFollowXdgRulesWithHomeAsFallback) {
  struct Case {
    const char* what;
    Env env;
    std::optional<std::string> local, roaming, log;
  };
  // An empty optional: in an Env it means the variable is removed, which the cases below keep
  // apart from an empty value.
  const std::optional<std::string> unset;
  // Local data and log folders follow XDG_DATA_HOME, and the roaming folder follows
  // XDG_CONFIG_HOME; each appends the app id, and the log folder adds "logs". A relative or empty
  // XDG value counts as unset, and a relative HOME gives no fallback.
  const Case cases[] = {
      {"absolute XDG folders win",
       {{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/data"}, {"XDG_CONFIG_HOME", "/conf"}},
       "/data/com.quorvale.client.desktop", "/conf/com.quorvale.client.desktop",
       "/data/com.quorvale.client.desktop/logs"},
      {"relative XDG folders are ignored",
       {{"HOME", "/home/u"}, {"XDG_DATA_HOME", "data"}, {"XDG_CONFIG_HOME", "./conf"}},
       "/home/u/.local/share/com.quorvale.client.desktop", "/home/u/.config/com.quorvale.client.desktop",
       "/home/u/.local/share/com.quorvale.client.desktop/logs"},
      {"empty XDG folders are ignored",
       {{"HOME", "/home/u"}, {"XDG_DATA_HOME", ""}, {"XDG_CONFIG_HOME", ""}},
       "/home/u/.local/share/com.quorvale.client.desktop", "/home/u/.config/com.quorvale.client.desktop",
       "/home/u/.local/share/com.quorvale.client.desktop/logs"},
      {"unset XDG folders fall back to HOME",
       {{"HOME", "/home/u"}, {"XDG_DATA_HOME", unset}, {"XDG_CONFIG_HOME", unset}},
       "/home/u/.local/share/com.quorvale.client.desktop", "/home/u/.config/com.quorvale.client.desktop",
       "/home/u/.local/share/com.quorvale.client.desktop/logs"},
      {"HOME unset: only the XDG folder that is set resolves",
       {{"HOME", unset}, {"XDG_DATA_HOME", "/data"}, {"XDG_CONFIG_HOME", unset}},
       "/data/com.quorvale.client.desktop", unset, "/data/com.quorvale.client.desktop/logs"},
      {"HOME relative and no XDG folders: nothing resolves",
       {{"HOME", "home/u"}, {"XDG_DATA_HOME", unset}, {"XDG_CONFIG_HOME", "rel"}},
       unset, unset, unset},
      {"HOME unset and no XDG folders: nothing resolves",
       {{"HOME", unset}, {"XDG_DATA_HOME", unset}, {"XDG_CONFIG_HOME", unset}},
       unset, unset, unset},
  };
  for (const auto& c : cases) {
    // A fresh ScopedEnv per case, so one case's variables never reach the next.
    ScopedEnv env;
    env.set(c.env);
    qv::fw::PathResolver paths(kAppId);
    EXPECT_EQ(text(paths.app_local_data_dir()), c.local) << c.what;
    EXPECT_EQ(text(paths.app_data_dir()), c.roaming) << c.what;
    EXPECT_EQ(text(paths.app_log_dir()), c.log) << c.what;
    // A folder that does not resolve must say why.
    if (!c.local) {
      EXPECT_FALSE(paths.app_local_data_dir().error().empty()) << c.what;
    }
  }
}

// The temporary folder is the user's own or none: another user must not be
// able to plant what the shell runs, appends to or reads there.
TEST(PathResolver, TemporaryFolderIsTheUsersOwnOrNone) {
  namespace fs = std::filesystem;
  const qv::test::TempDir scratch("qv-temp-dir");
  const fs::path tmpdir = scratch / "tmp";
  const fs::path runtime_dir = scratch / "run";
  // The fallback folder name joins the app id and the effective uid, e.g. "<app id>-1000" for uid
  // 1000, so each user of a shared TMPDIR gets a folder of their own.
  const fs::path own = tmpdir / (std::string(kAppId) + "-" + std::to_string(::geteuid()));
  const fs::path elsewhere = scratch / "elsewhere";
  struct Case {
    const char* what;
    Env env;
    std::function<void()> plant;       // what lies at `own` before the call
    std::optional<fs::path> expected;  // nullopt: refused
    const char* reason = "";           // part of the refusal's text
    bool as_root_only = false;         // only root can give a folder away
  };
  const std::optional<std::string> unset;
  const auto nothing = [] {};
  // Plants a folder at `own` with exactly `mode`; it captures `own` by reference, and `own`
  // outlives every case that holds the lambda.
  const auto folder_with_mode = [&](fs::perms mode) {
    return [&own, mode] {
      fs::create_directory(own);
      fs::permissions(own, mode);
    };
  };
  // XDG_RUNTIME_DIR is returned as given even though nothing creates `run`. As the "made earlier"
  // case shows, an empty value falls back just as an unset one does.
  const Case cases[] = {
      {"XDG_RUNTIME_DIR wins", {{"XDG_RUNTIME_DIR", runtime_dir.string()}, {"TMPDIR", tmpdir.string()}}, nothing,
       runtime_dir},
      {"a relative XDG_RUNTIME_DIR is ignored", {{"XDG_RUNTIME_DIR", "run"}, {"TMPDIR", tmpdir.string()}}, nothing,
       own},
      {"unset: a private folder is made", {{"XDG_RUNTIME_DIR", unset}, {"TMPDIR", tmpdir.string()}}, nothing, own},
      {"a private folder made earlier is used", {{"XDG_RUNTIME_DIR", ""}, {"TMPDIR", tmpdir.string()}},
       folder_with_mode(fs::perms::owner_all), own},
      {"a planted link is refused", {{"XDG_RUNTIME_DIR", unset}, {"TMPDIR", tmpdir.string()}},
       [&] {
         // The link's target is a private folder of this user, so the refusal can only come from
         // the link itself.
         fs::create_directory(elsewhere);
         fs::permissions(elsewhere, fs::perms::owner_all);
         fs::create_directory_symlink(elsewhere, own);
       },
       std::nullopt, "not a folder"},
      {"a planted file is refused", {{"XDG_RUNTIME_DIR", unset}, {"TMPDIR", tmpdir.string()}},
       [&] { std::ofstream(own) << "x"; }, std::nullopt, "not a folder"},
      {"a folder open to others is refused", {{"XDG_RUNTIME_DIR", unset}, {"TMPDIR", tmpdir.string()}},
       folder_with_mode(fs::perms::all), std::nullopt, "other users may write"},
      {"a folder open to the group is refused", {{"XDG_RUNTIME_DIR", unset}, {"TMPDIR", tmpdir.string()}},
       folder_with_mode(fs::perms::owner_all | fs::perms::group_all), std::nullopt, "other users may write"},
      {"a folder of another owner is refused", {{"XDG_RUNTIME_DIR", unset}, {"TMPDIR", tmpdir.string()}},
       [&] {
         fs::create_directory(own);
         fs::permissions(own, fs::perms::owner_all);
         ASSERT_EQ(::chown(own.c_str(), 65534, 65534), 0);
       },
       std::nullopt, "belongs to another user", true},
      {"no temporary folder to make it in", {{"XDG_RUNTIME_DIR", unset}, {"TMPDIR", (scratch / "gone").string()}},
       nothing, std::nullopt, "cannot create"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.as_root_only && ::geteuid() != 0) continue;
    // Cleared and remade for each case, so nothing planted by one case is seen by the next.
    fs::remove_all(tmpdir);
    fs::remove_all(elsewhere);
    fs::create_directories(tmpdir);
    c.plant();
    ScopedEnv env;
    env.set(c.env);
    const auto dir = qv::fw::PathResolver(kAppId).temp_dir();
    if (c.expected) {
      // The streamed message is only evaluated when the assertion fails, so `error()` here and
      // `*dir` below are read only in the state where they hold.
      ASSERT_TRUE(dir.has_value()) << dir.error();
      EXPECT_EQ(*dir, *c.expected);
    } else {
      ASSERT_FALSE(dir.has_value()) << *dir;
      EXPECT_NE(dir.error().find(c.reason), std::string::npos) << dir.error();
      // A refusal names the folder it refused.
      EXPECT_NE(dir.error().find(own.filename().string()), std::string::npos) << dir.error();
    }
    // Compares an optional path with a path; a refusal (nullopt) never matches, so only cases that
    // end with `own` are checked.
    if (c.expected == own) {
      struct stat info {};
      ASSERT_EQ(::lstat(own.c_str(), &info), 0);
      EXPECT_TRUE(S_ISDIR(info.st_mode));
      // Masking with 07777 keeps the set-id and sticky bits too, so the folder must be exactly
      // 0700, not merely closed to others.
      EXPECT_EQ(info.st_mode & 07777, 0700u);
    }
  }
}

TEST(PathResolver, ResourceFolderHoldsTheExecutable) {
  // With HOME removed, the resource folder must still resolve.
  ScopedEnv env({{"HOME", std::nullopt}});
  auto dir = qv::fw::PathResolver(kAppId).resource_dir();
  ASSERT_TRUE(dir.has_value()) << dir.error();
  // /proc/self/exe links to the running test binary, so the resource folder is the folder that
  // holds the executable.
  EXPECT_EQ(*dir, std::filesystem::read_symlink("/proc/self/exe").parent_path());
  EXPECT_TRUE(std::filesystem::is_directory(*dir));
}

}  // namespace
