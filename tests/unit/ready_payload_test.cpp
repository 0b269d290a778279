/*
 * Checks that ready payload text is parsed strictly and that read_ready_file gives a payload only
 * for a regular, valid file no larger than kSmallFileCap. The parse test walks a table in which
 * each text maps to the payload it must yield or to rejection. The file tests write real files in
 * a temporary folder. The cap test first builds each file with a case's make step, then reads it
 * inside a child process, so a read that blocks or exhausts memory ends only the child and shows
 * up as a missing exit code.
 */
#include "runtime/ready_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/child_run.h"
#include "support/temp_dir.h"
#include "sys/files.h"

namespace {

using namespace std::chrono_literals;
using qv::ReadyPayload;

// Two forms are accepted: an object with optional status, web_url and pid keys, or an array of
// exactly three elements in that order. Any repeated known key is rejected, even after a null. A
// pid must be a plain unsigned integer that fits in 32 bits, so 4294967295 parses while
// 4294967296, -0, 12.0 and 1e3 do not.
TEST(ParseReadyPayload, FollowsTheStrictJsonRules) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<ReadyPayload> expected;  // nullopt: unreadable
  };
  // Values under unknown keys are skipped, yet they must still be valid JSON. A number beyond a
  // double's range is allowed there, but a malformed token anywhere in the text rejects all of it.
  const Case cases[] = {
      {"object form", R"({"status":"web_ready","web_url":"http://localhost:7778/","pid":42})",
       ReadyPayload{"web_ready", "http://localhost:7778/", 42}},
      {"nulls count as absent", R"({"status":"web_ready","web_url":null,"pid":null})",
       ReadyPayload{"web_ready", std::nullopt, std::nullopt}},
      {"missing keys stay absent", R"({"status":"session_ready"})", ReadyPayload{"session_ready", {}, {}}},
      {"empty object", "{}", ReadyPayload{}},
      {"other keys are skipped", R"({"x":{"y":[1,2,{"z":null}]},"status":"s","Pid":"no","x":1.5e3})",
       ReadyPayload{"s", {}, {}}},
      {"skipped numbers beyond a double's range", R"({"status":"web_ready","x":1e400,"y":[-1E+400,1)"
       + std::string(400, '0') + R"(]})", ReadyPayload{"web_ready", {}, {}}},
      {"overflowing text inside strings is only text", R"({"status":"1e400","web_url":"\"1e400"})",
       ReadyPayload{"1e400", "\"1e400", {}}},
      {"escapes are decoded", R"({"status":"web\u005fready","web_url":"http:\/\/a\/"})",
       ReadyPayload{"web_ready", "http://a/", {}}},
      {"escaped key is decoded", R"({"p\u0069d":7})", ReadyPayload{{}, {}, 7}},
      {"blank web_url is kept as written", R"({"web_url":"  "})", ReadyPayload{{}, "  ", {}}},
      {"array form", R"(["web_ready",null,1234])", ReadyPayload{"web_ready", std::nullopt, 1234}},
      {"array of nulls", "[null,null,null]", ReadyPayload{}},
      {"pid zero", R"({"pid":0})", ReadyPayload{{}, {}, 0}},
      {"largest pid", R"({"pid":4294967295})", ReadyPayload{{}, {}, 4294967295u}},
      {"white space around the value", " \r\n\t{}\n ", ReadyPayload{}},
      {"pid above 32 bits", R"({"pid":4294967296})", std::nullopt},
      {"pid above 64 bits", R"({"pid":184467440737095516160})", std::nullopt},
      {"negative pid", R"({"pid":-1})", std::nullopt},
      {"negative zero pid", R"({"pid":-0})", std::nullopt},
      {"pid with fraction", R"({"pid":12.0})", std::nullopt},
      {"pid with exponent", R"({"pid":1e3})", std::nullopt},
      {"pid beyond a double's range", R"({"pid":1e400})", std::nullopt},
      {"status beyond a double's range", R"({"status":1e400})", std::nullopt},
      {"malformed number beside an overflowing one", R"({"x":1e400,"y":01})", std::nullopt},
      {"pid as string", R"({"pid":"12"})", std::nullopt},
      {"pid as boolean", R"({"pid":true})", std::nullopt},
      {"pid as array", R"({"pid":[1]})", std::nullopt},
      {"status as number", R"({"status":1})", std::nullopt},
      {"status as object", R"({"status":{}})", std::nullopt},
      {"web_url as boolean", R"({"web_url":false})", std::nullopt},
      {"duplicate status", R"({"status":"a","status":"web_ready"})", std::nullopt},
      {"duplicate after null", R"({"status":null,"status":"web_ready"})", std::nullopt},
      {"duplicate pid", R"({"pid":1,"pid":1})", std::nullopt},
      {"array of two", R"(["web_ready",null])", std::nullopt},
      {"array of four", R"(["web_ready",null,1,null])", std::nullopt},
      {"empty array", "[]", std::nullopt},
      {"array element of wrong type", R"([1,null,null])", std::nullopt},
      {"second value", R"({"status":"web_ready"}{})", std::nullopt},
      {"trailing garbage", R"({"status":"web_ready"},)", std::nullopt},
      {"cut short while written", R"({"status":"web_ready","web_u)", std::nullopt},
      {"byte-order mark", "\xEF\xBB\xBF{}", std::nullopt},
      {"empty text", "", std::nullopt},
      {"top-level string", R"("web_ready")", std::nullopt},
      {"top-level number", "42", std::nullopt},
      {"top-level false", "false", std::nullopt},
      {"top-level null", "null", std::nullopt},
      {"malformed skipped value", R"({"x":tru,"status":"s"})", std::nullopt},
      {"comment", "{/* */}", std::nullopt},
      {"NUL after the value", std::string("{}\0", 3), std::nullopt},
      {"text after a NUL", std::string("{}\0garbage", 10), std::nullopt},
      {"NUL inside a string", std::string("{\"status\":\"a\0\"}", 15), std::nullopt},
  };
  // Only the first failing case stops the loop through ASSERT, so a rejected text that should have
  // parsed prints its error and is never dereferenced.
  for (const auto& c : cases) {
    const auto parsed = qv::parse_ready_payload(c.text);
    if (c.expected) {
      ASSERT_TRUE(parsed.has_value()) << c.name << ": " << parsed.error();
      EXPECT_EQ(*parsed, *c.expected) << c.name;
    } else {
      EXPECT_FALSE(parsed.has_value()) << c.name;
    }
  }
}

// Every step rewrites the same path, so the cases depend on running in this order.
TEST(ReadReadyFile, GivesAPayloadOnlyForAReadableValidFile) {
  qv::test::TempDir dir("qv-ready");
  const auto file = dir / "desktop-shell-ready.json";
  EXPECT_EQ(qv::read_ready_file(file), std::nullopt) << "missing file";

  ASSERT_TRUE(qv::sys::write_whole_file(file, R"({"status":"web_ready","pid":9})"));
  EXPECT_EQ(qv::read_ready_file(file), (ReadyPayload{"web_ready", std::nullopt, 9}));

  // The byte 0xFF never occurs in UTF-8, so the text is rejected even though its JSON shape is
  // valid.
  ASSERT_TRUE(qv::sys::write_whole_file(file, "{\"status\":\"web\xFF\"}"));
  EXPECT_EQ(qv::read_ready_file(file), std::nullopt) << "not UTF-8";

  ASSERT_TRUE(qv::sys::write_whole_file(file, R"({"status":)"));
  EXPECT_EQ(qv::read_ready_file(file), std::nullopt) << "cut short";

  // The file is removed first because create_directory does not replace an existing file.
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);
  EXPECT_EQ(qv::read_ready_file(file), std::nullopt) << "a folder";
}

// What a hostile or broken environment may put at the ready-file path. Each
// read ends at once and costs at most the cap (a FIFO blocked the wait, a
// link to /dev/zero grew the shell without end, a 1 TB sparse file ended it
// in std::bad_alloc); each counts as no ready file yet.
TEST(ReadReadyFile, OnlyARegularFileUpToTheCapIsRead) {
  // The prefix leaves the pad string open; write_padded closes it with a quote and brace, two
  // bytes in all.
  const std::string valid = R"({"status":"web_ready","pad":")";
  // A valid payload of exactly `size` bytes, written a piece at a time: one
  // 100 MB string costs seconds under the sanitizers.
  auto write_padded = [&](const std::filesystem::path& file, std::size_t size) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << valid;
    // Each write is at most 1 << 20 = 1,048,576 bytes.
    const std::string piece(1 << 20, 'x');
    for (std::size_t left = size - valid.size() - 2; left > 0;) {
      const std::size_t n = std::min(left, piece.size());
      out.write(piece.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
    out << "\"}";
    out.close();
    ASSERT_TRUE(out) << file;
    // The at-cap and one-over cases hinge on the exact byte count, so the size is confirmed here.
    ASSERT_EQ(std::filesystem::file_size(file), size);
  };
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& file)> make;
    // True only where read_ready_file must return a payload.
    bool read;
  };
  const std::vector<Case> cases = {
      {"a FIFO without a writer", [](const auto& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0); }, false},
      {"a link to /dev/zero", [](const auto& file) { std::filesystem::create_symlink("/dev/zero", file); }, false},
      {"a 1 TB sparse file",
       [](const auto& file) {
         ASSERT_TRUE(qv::sys::write_whole_file(file, ""));
         // The shift is done in off_t because 1 << 40 overflows an int. The result is
         // 1,099,511,627,776 bytes of holes that take no disk space.
         ASSERT_EQ(::truncate(file.c_str(), off_t{1} << 40), 0);
       },
       false},
      {"a 100 MB file",
       [&](const auto& file) { write_padded(file, 100'000'000); }, false},
      {"one byte over the cap",
       [&](const auto& file) { write_padded(file, qv::sys::kSmallFileCap + 1); },
       false},
      {"exactly at the cap",
       [&](const auto& file) { write_padded(file, qv::sys::kSmallFileCap); },
       true},
      {"a link to a regular file",
       [&](const auto& file) {
         ASSERT_TRUE(qv::sys::write_whole_file(file.parent_path() / "real.json", valid + "\"}"));
         // A relative link target resolves against the link's own folder, so it reaches real.json
         // next to it.
         std::filesystem::create_symlink("real.json", file);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh folder, because mkfifo and create_symlink fail when the path already
    // exists.
    qv::test::TempDir dir("qv-ready");
    const auto file = dir / "desktop-shell-ready.json";
    c.make(file);
    // The child exits with 1 if a payload came back and 0 if not. An empty result after 20 seconds
    // fails the case.
    const auto code = qv::test::exit_code_in_child([&] { return qv::read_ready_file(file) ? 1 : 0; }, 20s);
    ASSERT_TRUE(code.has_value()) << "the read must end at once and within its cap";
    EXPECT_EQ(*code, c.read ? 1 : 0);
  }
}

}  // namespace
