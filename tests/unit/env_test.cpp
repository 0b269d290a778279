// Environment readers: the UTF-8 rule and the on/off test, for a map and for
// the process environment alike.
#include "sys/env.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/scoped_env.h"

namespace {

// Each value is set both in a MapEnvironment and, through ScopedEnv, in the process environment.
// raw must return the bytes unchanged, while read_env returns nullopt for bytes that are not valid
// UTF-8, just as for an unset name.
TEST(ReadEnv, TreatsAValueThatIsNotUtf8AsUnset) {
  struct Case {
    std::optional<std::string> value;
    std::optional<std::string> read;
  };
  const std::vector<Case> cases = {
      {"plain", "plain"}, {"", ""}, {" \xE6\xA1\x8C ", " \xE6\xA1\x8C "},
      {"abc\xFF", std::nullopt}, {"\xC0\xAF", std::nullopt}, {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.value));
    qv::sys::MapEnvironment map;
    if (c.value) map.set("QV_TEST_VALUE", *c.value);
    EXPECT_EQ(map.raw("QV_TEST_VALUE"), c.value);
    EXPECT_EQ(qv::sys::read_env(map, "QV_TEST_VALUE"), c.read);
    qv::test::ScopedEnv process({{"QV_TEST_VALUE", c.value}});
    EXPECT_EQ(qv::sys::process_environment().raw("QV_TEST_VALUE"), c.value);
    EXPECT_EQ(qv::sys::read_env("QV_TEST_VALUE"), c.read);
  }
}

// Values are trimmed of Unicode white space at both ends, lower-cased, then compared with 1, on,
// yes and true. Inner spaces, other words, empty or blank values and invalid UTF-8 all read as
// off.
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
    qv::sys::MapEnvironment map;
    if (c.value) map.set("QV_TEST_FLAG", *c.value);
    // The map and the process environment must give the same answer for every case.
    EXPECT_EQ(qv::sys::env_flag_enabled(map, "QV_TEST_FLAG"), c.enabled);
    qv::test::ScopedEnv process({{"QV_TEST_FLAG", c.value}});
    EXPECT_EQ(qv::sys::env_flag_enabled("QV_TEST_FLAG"), c.enabled);
  }
}

}  // namespace
