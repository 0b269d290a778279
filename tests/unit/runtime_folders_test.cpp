#include "runtime/dev_client_root.h"
#include "shared/per_user_folders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Sets variables for one test and puts the old values back afterwards.
class EnvScope {
 public:
  EnvScope(std::initializer_list<std::pair<const char*, std::optional<std::string>>> values) {
    for (const auto& [name, value] : values) set(name, value);
  }
  ~EnvScope() {
    for (const auto& [name, old] : saved_) {
      if (old) ::setenv(name.c_str(), old->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }
  EnvScope(const EnvScope&) = delete;
  EnvScope& operator=(const EnvScope&) = delete;

  void set(const char* name, const std::optional<std::string>& value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

constexpr const char* kId = "com.quorvale.client.desktop";

TEST(ClientRuntimeDataDir, TakesTheFirstPerUserFolderThatResolves) {
  struct Case {
    const char* label;
    std::optional<std::string> data_home, config_home, home, tmpdir;
    fs::path expected;
  };
  const std::vector<Case> cases = {
      {"local data from XDG_DATA_HOME", "/xdg/data", "/xdg/config", "/home/u", "/t",
       fs::path("/xdg/data") / kId / "client-runtime"},
      {"local data from HOME", std::nullopt, "/xdg/config", "/home/u", "/t",
       fs::path("/home/u/.local/share") / kId / "client-runtime"},
      {"a relative XDG_DATA_HOME falls back to HOME", "rel/data", std::nullopt, "/home/u", "/t",
       fs::path("/home/u/.local/share") / kId / "client-runtime"},
      {"roaming data when local data cannot be obtained", "rel", "/xdg/config", std::nullopt, "/t",
       fs::path("/xdg/config") / kId / "client-runtime"},
      {"temporary folder without the identifier", std::nullopt, std::nullopt, std::nullopt, "/t",
       fs::path("/t/client-runtime")},
      {"relative HOME and TMPDIR count as missing", "", "", "home", "tmp", fs::path("/tmp/client-runtime")},
  };
  const qv::fw::PathResolver paths(kId);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EnvScope env{{"XDG_DATA_HOME", c.data_home}, {"XDG_CONFIG_HOME", c.config_home}, {"HOME", c.home},
                 {"TMPDIR", c.tmpdir}};
    EXPECT_EQ(qv::client_runtime_data_dir(paths), c.expected);
    EXPECT_EQ(qv::per_user_base_dir(paths) / "client-runtime", c.expected);
  }
}

TEST(EnvFlagEnabled, AcceptsOnlyTheFourWordsAfterTrimmingAndLowerCasing) {
  struct Case {
    std::optional<std::string> value;
    bool enabled;
  };
  const std::vector<Case> cases = {
      {"1", true},
      {"on", true},
      {"yes", true},
      {"true", true},
      {"  TRUE  ", true},
      {"Yes", true},
      {"\t On\r\n", true},
      {"\xE3\x80\x80on\xE3\x80\x80", true},      // U+3000 IDEOGRAPHIC SPACE
      {"\xC2\xA0yes\xE2\x80\xA9", true},         // U+00A0 and U+2029
      {"\xE2\x80\x8Bon", false},                 // U+200B has no White_Space property
      {"y", false},
      {"2", false},
      {"enabled", false},
      {"false", false},
      {"o n", false},
      {"", false},
      {"   ", false},
      {"TRUE\xFF", false},                       // not valid UTF-8: unset
      {"\xFFon", false},
      {std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.value));
    EnvScope env{{"QV_TEST_FLAG", c.value}};
    EXPECT_EQ(qv::env_flag_enabled("QV_TEST_FLAG"), c.enabled);
  }
}

TEST(DevClientRoot, IsTheGrandparentByTextOrTheFolderItself) {
  struct Case {
    fs::path project;
    fs::path root;
  };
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
