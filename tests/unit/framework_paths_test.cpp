// The per-user folders of the framework, from the environment as it is.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "framework/paths.h"

namespace {

using Env = std::map<std::string, std::optional<std::string>>;

// Sets the variables for the scope (nullopt unsets) and restores them after.
class ScopedEnv {
 public:
  explicit ScopedEnv(const Env& values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      set(name, value);
    }
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) set(name, value);
  }

 private:
  static void set(const std::string& name, const std::optional<std::string>& value) {
    if (value)
      setenv(name.c_str(), value->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
  Env saved_;
};

constexpr const char* kId = "com.quorvale.client.desktop";
std::optional<std::string> text(const std::expected<std::filesystem::path, std::string>& result) {
  return result ? std::optional<std::string>(result->string()) : std::nullopt;
}

TEST(PathResolver, FoldersFollowXdgRulesWithHomeAsFallback) {
  struct Case {
    const char* what;
    Env env;
    std::optional<std::string> local, roaming, log;
  };
  const std::optional<std::string> unset;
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
    ScopedEnv env(c.env);
    qv::fw::PathResolver paths(kId);
    EXPECT_EQ(text(paths.app_local_data_dir()), c.local) << c.what;
    EXPECT_EQ(text(paths.app_data_dir()), c.roaming) << c.what;
    EXPECT_EQ(text(paths.app_log_dir()), c.log) << c.what;
    if (!c.local) {
      EXPECT_FALSE(paths.app_local_data_dir().error().empty()) << c.what;
    }
  }
}

TEST(PathResolver, TemporaryFolderIsAbsoluteTmpdirElseTmp) {
  const std::optional<std::string> unset;
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"/var/scratch", "/var/scratch"}, {"scratch", "/tmp"}, {"", "/tmp"}, {unset, "/tmp"}};
  for (const auto& [tmpdir, expected] : cases) {
    ScopedEnv env({{"TMPDIR", tmpdir}, {"HOME", unset}});
    EXPECT_EQ(qv::fw::PathResolver(kId).temp_dir(), expected) << tmpdir.value_or("(unset)");
  }
}

TEST(PathResolver, ResourceFolderHoldsTheExecutable) {
  ScopedEnv env({{"HOME", std::nullopt}});
  auto dir = qv::fw::PathResolver(kId).resource_dir();
  ASSERT_TRUE(dir.has_value()) << dir.error();
  EXPECT_EQ(*dir, std::filesystem::read_symlink("/proc/self/exe").parent_path());
  EXPECT_TRUE(std::filesystem::is_directory(*dir));
}

}  // namespace
