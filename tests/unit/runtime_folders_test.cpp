/*
 * Checks which per-user folder holds the client runtime data under each mix of environment
 * variables, and that per_user_base_dir agrees with it. Also checks that dev_client_root_of
 * derives a root purely from path text.
 */
#include "runtime/dev_client_root.h"
#include "shared/per_user_folders.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "support/app_identity.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

using qv::test::ScopedEnv;

using qv::test::kAppId;

TEST(ClientRuntimeDataDir, TakesTheFirstPerUserFolderThatResolves) {
  const qv::test::TempDir scratch("qv-folders");
  const std::string tmp = scratch.path().string();
  // This is TMPDIR joined with the app id, a dash and the effective user id, for example
  // "<scratch>/<app>-1000" when euid is 1000.
  const fs::path own_tmp = scratch / (std::string(kAppId) + "-" + std::to_string(::geteuid()));
  const std::optional<std::string> unset;
  struct Case {
    const char* label;
    std::optional<std::string> data_home, config_home, home, tmpdir, runtime_dir;
    std::optional<fs::path> expected;  // nullopt: no folder of the user's own
  };
  // The order of preference is XDG_DATA_HOME, then HOME/.local/share, then XDG_CONFIG_HOME, then
  // XDG_RUNTIME_DIR, then a private folder under TMPDIR. Relative or empty values are passed over.
  // The last case points TMPDIR at a folder that does not exist.
  const std::vector<Case> cases = {
      {"local data from XDG_DATA_HOME", "/xdg/data", "/xdg/config", "/home/u", tmp, unset,
       fs::path("/xdg/data") / kAppId / "client-runtime"},
      {"local data from HOME", unset, "/xdg/config", "/home/u", tmp, unset,
       fs::path("/home/u/.local/share") / kAppId / "client-runtime"},
      {"a relative XDG_DATA_HOME falls back to HOME", "rel/data", unset, "/home/u", tmp, unset,
       fs::path("/home/u/.local/share") / kAppId / "client-runtime"},
      {"roaming data when local data cannot be obtained", "rel", "/xdg/config", unset, tmp, unset,
       fs::path("/xdg/config") / kAppId / "client-runtime"},
      {"the session's runtime folder, without the identifier", unset, unset, unset, tmp, "/run/user/7",
       fs::path("/run/user/7/client-runtime")},
      {"the private temporary folder, without a further identifier", unset, unset, unset, tmp, unset,
       own_tmp / "client-runtime"},
      {"relative HOME and XDG_RUNTIME_DIR count as missing", "", "", "home", tmp, "run", own_tmp / "client-runtime"},
      {"no private temporary folder can be made", unset, unset, unset, (scratch / "gone").string(), unset,
       std::nullopt},
  };
  const qv::fw::PathResolver paths(kAppId);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScopedEnv env({{"XDG_DATA_HOME", c.data_home}, {"XDG_CONFIG_HOME", c.config_home}, {"HOME", c.home},
                   {"TMPDIR", c.tmpdir}, {"XDG_RUNTIME_DIR", c.runtime_dir}});
    const auto data_dir = qv::client_runtime_data_dir(paths);
    const auto base_dir = qv::per_user_base_dir(paths);
    if (c.expected) {
      ASSERT_TRUE(data_dir.has_value()) << data_dir.error();
      EXPECT_EQ(*data_dir, *c.expected);
      // Each resolving case also requires the base folder joined with "client-runtime" to equal
      // the data folder.
      EXPECT_EQ(base_dir.value() / "client-runtime", *c.expected);
    } else {
      ASSERT_FALSE(data_dir.has_value());
      // When nothing resolves, both functions report the same text, which names a failed creation.
      EXPECT_EQ(data_dir.error(), base_dir.error());
      EXPECT_NE(data_dir.error().find("cannot create"), std::string::npos) << data_dir.error();
    }
  }
}

TEST(DevClientRoot, IsTheGrandparentByTextOrTheFolderItself) {
  struct Case {
    fs::path project;
    fs::path root;
  };
  // The root is the grandparent by text alone: a trailing slash is ignored and a path that does
  // not exist still works. A path with fewer than two levels gives back the folder itself, so
  // "/a/b" gives "/" and "/a" gives "/a".
  const std::vector<Case> cases = {
      {"/src/client/desktop-shell", "/src"},
      {"/src/client/desktop-shell/", "/src"},
      {"/does/not/exist/anywhere", "/does/not"},
      {"/a/b", "/"},
      {"/a", "/a"},
      {"/", "/"},
  };
  for (const Case& c : cases) EXPECT_EQ(qv::dev_client_root_of(c.project), c.root) << c.project;
  // The build records the folder of the top-level build description.
  EXPECT_EQ(qv::dev_client_root(), qv::dev_client_root_of(QV_SOURCE_DIR));
}

}  // namespace
