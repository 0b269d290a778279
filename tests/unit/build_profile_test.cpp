/*
 * Tests parse_runtime_build_profile, a strict JSON reader for the eight optional string fields of
 * RuntimeBuildProfile, and load_build_profile, which picks a profile file below a root folder. The
 * parser tests run as a table, comparing each result with an expected profile or expecting an
 * error. LoadBuildProfileTest writes candidate files under a TempDir with put and checks which one
 * load returns. The candidates are tried in order: _internal/build_profile.json, then
 * build_profile.json, then build_profile.json/build_profile.json. An unusable candidate falls
 * through to the next, and a usable one ends the search.
 */
#include "runtime/build_profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/child_run.h"
#include "support/temp_dir.h"
#include "sys/files.h"

namespace {

using qv::RuntimeBuildProfile;

// Builds a profile whose only set field is build_tag.
RuntimeBuildProfile with_tag(std::optional<std::string> tag) {
  RuntimeBuildProfile profile;
  profile.build_tag = std::move(tag);
  return profile;
}

// Sets all eight fields to the same values as kFullObject, so parsing that text should compare
// equal to this profile.
RuntimeBuildProfile full_profile() {
  return {.build_tag = "tag",
          .version_source = "source",
          .git_version = "v1",
          .git_commit = "abc",
          .latest_commit_subject = "subject",
          .latest_commit_body = "body",
          .version_description = "description",
          .built_at = "2024-01-01"};
}

// The keys appear in the same order as the eight-element array form, where build_tag comes first
// and built_at last.
constexpr const char* kFullObject =
    R"({"build_tag":"tag","version_source":"source","git_version":"v1","git_commit":"abc",)"
    R"("latest_commit_subject":"subject","latest_commit_body":"body","version_description":"description",)"
    R"("built_at":"2024-01-01"})";

// Accepts either an object keyed by field name or an array of exactly eight strings or nulls in
// field order. Each field must be a string or null and appear at most once, and keys must match
// exactly after unescaping. Unknown keys may repeat and may hold any well-formed JSON. Only JSON
// white space may surround the single top-level value.
TEST(ParseRuntimeBuildProfile, ReadsOnlyWhatTheStrictRulesAllow) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<RuntimeBuildProfile> expected;  // nullopt: the text fails
  };
  RuntimeBuildProfile commit_only;
  commit_only.git_commit = "c";
  RuntimeBuildProfile built_only;
  built_only.built_at = "now";
  RuntimeBuildProfile first_and_last;
  first_and_last.build_tag = "t";
  first_and_last.built_at = "b";
  RuntimeBuildProfile decoded;
  // The expected bytes are what the escapes in the matching case decode to, written as raw UTF-8.
  decoded.latest_commit_body = "line 1\nline 2 \"q\" \xC3\xA9 \xF0\x9F\x98\x80";

  const Case cases[] = {
      {"full object", kFullObject, full_profile()},
      {"empty object", "{}", RuntimeBuildProfile{}},
      {"null leaves the field absent", R"({"build_tag":null})", RuntimeBuildProfile{}},
      {"empty string is kept", R"({"build_tag":""})", with_tag("")},
      {"blank string is kept untrimmed", R"({"build_tag":"  "})", with_tag("  ")},
      {"escapes are decoded", R"({"latest_commit_body":"line 1\nline 2 \"q\" \u00e9 \ud83d\ude00"})", decoded},
      {"number fails", R"({"build_tag":1})", std::nullopt},
      {"true fails", R"({"build_tag":true})", std::nullopt},
      {"false fails", R"({"build_tag":false})", std::nullopt},
      {"object value fails", R"({"build_tag":{}})", std::nullopt},
      {"array value fails", R"({"build_tag":["x"]})", std::nullopt},
      {"field twice fails", R"({"build_tag":"a","build_tag":"b"})", std::nullopt},
      {"field twice fails even after null", R"({"build_tag":null,"build_tag":"b"})", std::nullopt},
      {"field given twice as null fails", R"({"built_at":null,"built_at":null})", std::nullopt},
      {"unmatched keys may repeat", R"({"extra":1,"git_commit":"c","extra":[true]})", commit_only},
      {"skipped numbers beyond a double's range", R"({"extra":1e400,"git_commit":"c","more":{"n":[-1e400]}})",
       commit_only},
      {"field beyond a double's range fails", R"({"build_tag":1e400})", std::nullopt},
      {"keys differing in case are unmatched", R"({"Build_Tag":"x","BUILD_TAG":5})", RuntimeBuildProfile{}},
      {"escaped key matches its field", R"({"build\u005ftag":"t"})", with_tag("t")},
      {"nested unmatched value is skipped whole",
       R"({"meta":{"a":[1,{"b":[null,{"c":"d"}]}],"build_tag":7},"built_at":"now"})", built_only},
      {"first and last of eight", R"(["t",null,null,null,null,null,null,"b"])", first_and_last},
      {"eight nulls", "[null,null,null,null,null,null,null,null]", RuntimeBuildProfile{}},
      {"seven elements fail", R"(["t",null,null,null,null,null,"b"])", std::nullopt},
      {"nine elements fail", R"(["t",null,null,null,null,null,null,"b",null])", std::nullopt},
      {"empty array fails", "[]", std::nullopt},
      {"array element of another type fails", R"(["t",null,null,1,null,null,null,"b"])", std::nullopt},
      {"trailing line break parses", std::string(kFullObject) + "\r\n", full_profile()},
      {"leading white space parses", std::string(" \t\n\r{}"), RuntimeBuildProfile{}},
      {"second value fails", "{}{}", std::nullopt},
      {"trailing character fails", "{} x", std::nullopt},
      {"trailing comma fails", R"({"build_tag":"t",})", std::nullopt},
      {"comment fails", "{} // no", std::nullopt},
      {"single quotes fail", "{'build_tag':'t'}", std::nullopt},
      {"unquoted key fails", "{build_tag:\"t\"}", std::nullopt},
      {"zero bytes fail", "", std::nullopt},
      {"white space only fails", "  \n\r\n ", std::nullopt},
      {"byte-order mark fails", "\xEF\xBB\xBF{}", std::nullopt},
      {"text after a NUL byte fails", std::string("{}\0{", 4), std::nullopt},
      {"form feed is not JSON white space", "\f{}", std::nullopt},
      {"no-break space is not JSON white space", "{}\xC2\xA0", std::nullopt},
      {"top-level string fails", R"("build_tag")", std::nullopt},
      {"top-level number fails", "8", std::nullopt},
      {"top-level true fails", "true", std::nullopt},
      {"top-level null fails", "null", std::nullopt},
      {"cut-short text fails", R"({"build_tag":"t")", std::nullopt},
      {"malformed unmatched value fails", R"({"x":[1,],"build_tag":"t"})", std::nullopt},
      {"lone surrogate escape fails", R"({"build_tag":"\ud800"})", std::nullopt},
      {"raw control character in a string fails", "{\"build_tag\":\"a\tb\"}", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = qv::parse_runtime_build_profile(c.text);
    // On an expected success, a parse failure prints the case name and the parser's error.
    if (c.expected) {
      ASSERT_TRUE(parsed.has_value()) << c.name << ": " << parsed.error();
      EXPECT_EQ(*parsed, *c.expected) << c.name;
    } else {
      EXPECT_FALSE(parsed.has_value()) << c.name;
    }
  }
}

// Each test gets a fresh TempDir root. put creates any missing parent folders before writing, so a
// nested candidate can be placed with one call.
class LoadBuildProfileTest : public testing::Test {
 protected:
  void put(const std::filesystem::path& relative, std::string_view text) {
    std::filesystem::create_directories((root_ / relative).parent_path());
    ASSERT_TRUE(qv::sys::write_whole_file(root_ / relative, text));
  }
  std::optional<RuntimeBuildProfile> load() const { return qv::load_build_profile(root_.path()); }

  qv::test::TempDir root_{"qv-profile"};
};

TEST_F(LoadBuildProfileTest, NoCandidateGivesNoProfile) { EXPECT_EQ(load(), std::nullopt); }

// The empty internal profile wins over a full one at the root: finding a usable file ends the
// search even when it sets no field.
TEST_F(LoadBuildProfileTest, InternalFolderComesFirstAndAnEmptyProfileEndsTheSearch) {
  put("_internal/build_profile.json", "{}");
  put("build_profile.json", kFullObject);
  EXPECT_EQ(load(), RuntimeBuildProfile{});
}

// The internal file is overwritten on each pass while the root file stays, so every bad internal
// text must lead to the root's tag.
TEST_F(LoadBuildProfileTest, UnusableFirstCandidatesFallThroughToTheNext) {
  struct Case {
    const char* name;
    std::string internal_text;
  };
  const Case cases[] = {
      {"malformed", "{"},
      {"wrong type", R"({"build_tag":1})"},
      {"byte-order mark", "\xEF\xBB\xBF{}"},
      {"not UTF-8", "{\"build_tag\":\"\xFF\"}"},
      {"zero bytes", ""},
  };
  put("build_profile.json", R"({"build_tag":"root"})");
  for (const auto& c : cases) {
    put("_internal/build_profile.json", c.internal_text);
    EXPECT_EQ(load(), with_tag("root")) << c.name;
  }
}

// A folder in place of the first candidate is passed over rather than failing the load.
TEST_F(LoadBuildProfileTest, FolderInPlaceOfTheFileIsSkipped) {
  std::filesystem::create_directories(root_ / "_internal" / "build_profile.json");
  put("build_profile.json", R"({"build_tag":"root"})");
  EXPECT_EQ(load(), with_tag("root"));
}

// A FIFO blocked the launch in the read; a link to /dev/zero or a huge file
// would grow it. Each is unreadable, and the next candidate is used.
TEST_F(LoadBuildProfileTest, OnlyARegularFileUpToTheCapIsRead) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& file)> make;
  };
  const std::vector<Case> cases = {
      {"a FIFO without a writer", [](const auto& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0); }},
      {"a link to /dev/zero", [](const auto& file) { std::filesystem::create_symlink("/dev/zero", file); }},
      {"over the cap",
       [](const auto& file) {
         // The braces plus kSmallFileCap spaces make the file two bytes over the cap while it
         // stays valid JSON, so only its size can make it unusable.
         ASSERT_TRUE(qv::sys::write_whole_file(file, "{}" + std::string(qv::sys::kSmallFileCap, ' ')));
       }},
  };
  put("build_profile.json", R"({"build_tag":"root"})");
  const auto internal = root_ / "_internal" / "build_profile.json";
  std::filesystem::create_directories(internal.parent_path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the previous case's FIFO, link or file so that mkfifo and create_symlink find the
    // path free.
    std::filesystem::remove(internal);
    c.make(internal);
    // Runs load in a child process with a five-second limit, so a read that blocks or grows
    // without end shows up as a missing exit code instead of hanging the run. The child exits with
    // 1 only when the root profile was chosen.
    const auto code = qv::test::exit_code_in_child([&] { return load() == with_tag("root") ? 1 : 0; },
                                                   std::chrono::seconds(5));
    ASSERT_TRUE(code.has_value()) << "the search must end at once";
    EXPECT_EQ(*code, 1);
  }
}

// No root-level file exists in this test, because build_profile.json is a folder holding the
// nested candidate.
TEST_F(LoadBuildProfileTest, ThirdCandidateLiesInAFolderNamedLikeTheFile) {
  put("build_profile.json/build_profile.json", R"({"build_tag":"nested"})");
  EXPECT_EQ(load(), with_tag("nested"));

  put("_internal/build_profile.json", "not json");
  EXPECT_EQ(load(), with_tag("nested"));

  // With the nested candidate failing too and nothing after it, load gives no profile.
  put("build_profile.json/build_profile.json", "[]");
  EXPECT_EQ(load(), std::nullopt);
}

}  // namespace
