/*
 * Tests the JSON-lines log writer layer by layer: format_log_timestamp and json_string_literal
 * make the pieces, and format_log_record joins them into one line from a fixed clock reading.
 * append_log_line adds a line to logs/desktop-shell.jsonl under a data folder, and log_event does
 * both through an AppHandle. Record tests derive from LogRecordTest, which clears the four build
 * variables so they add no keys unless a test sets them. File tests run in fresh temporary
 * folders. Those that could block, or be stopped by the kernel, run the writer in a child process
 * with a time limit, so a hang fails one case instead of stalling the run.
 */
#include "shared/log_writer.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/child_run.h"
#include "support/log_home.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/text_shape.h"
#include "sys/files.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using qv::LogFields;
using qv::LogLevel;
using qv::sys::WallClockReading;

// Each of these, when set to a non-blank UTF-8 value, adds a trimmed top-level key: QV_BUILD_TAG
// gives build_tag, QV_GIT_VERSION gives git_version, QV_GIT_COMMIT gives git_commit and
// QV_VERSION_SOURCE gives version_source.
constexpr const char* kBuildVariables[] = {"QV_BUILD_TAG", "QV_GIT_VERSION", "QV_GIT_COMMIT", "QV_VERSION_SOURCE"};

// A reading that many seconds and nanoseconds after the epoch.
WallClockReading at(std::uint64_t seconds, std::uint32_t nanoseconds = 0) {
  return {.before_epoch = false, .seconds = seconds, .nanoseconds = nanoseconds};
}

// 2024-12-31T23:59:59.123 UTC
const WallClockReading kClock = at(1735689599, 123'456'789);

std::string record(std::string_view message, std::string_view event, const LogFields& fields,
                   std::string_view pathname = "src\\main.cpp") {
  auto text = qv::format_log_record(kClock, LogLevel::Info, pathname, 124, message, event, fields);
  EXPECT_TRUE(text.has_value());
  return text.value_or("");
}

std::vector<std::string> keys_of(const json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

// Every test starts without the four build variables and puts them back.
class LogRecordTest : public testing::Test {
 protected:
  // Variables exported by the surrounding build would otherwise add keys and break the
  // exact-record comparisons.
  void SetUp() override {
    for (const char* name : kBuildVariables) env_.unset(name);
  }

  qv::test::ScopedEnv env_;
};

TEST(LogTimestamp, FollowsTheCivilCalendarInUtc) {
  struct Case {
    WallClockReading clock;
    const char* text;
  };
  // Any reading before the epoch prints the epoch. Milliseconds are truncated: 999'999'900ns gives
  // .999, 999'999ns gives .000 and 1'000'000ns gives .001. Years past 9999 get more digits, and
  // seconds past INT64_MAX print the same as INT64_MAX.
  const Case cases[] = {
      {at(0), "1970-01-01T00:00:00.000+00:00"},
      {{.before_epoch = true, .seconds = 0, .nanoseconds = 0}, "1970-01-01T00:00:00.000+00:00"},
      {{.before_epoch = true, .seconds = 12345, .nanoseconds = 5'000'000}, "1970-01-01T00:00:00.000+00:00"},
      {at(59, 999'999'900), "1970-01-01T00:00:59.999+00:00"},  // truncated, never rounded up
      {at(1, 999'999), "1970-01-01T00:00:01.000+00:00"},
      {at(1, 1'000'000), "1970-01-01T00:00:01.001+00:00"},
      {at(946684799, 999'000'000), "1999-12-31T23:59:59.999+00:00"},
      {at(951782400), "2000-02-29T00:00:00.000+00:00"},  // leap day of a 400-year leap year
      {at(4107456000), "2100-02-28T00:00:00.000+00:00"},
      {at(4107456000 + 86400), "2100-03-01T00:00:00.000+00:00"},  // 2100 is no leap year
      {at(1735689599, 123'456'789), "2024-12-31T23:59:59.123+00:00"},
      {at(253402300799), "9999-12-31T23:59:59.000+00:00"},
      {at(253402300800), "10000-01-01T00:00:00.000+00:00"},  // the year grows past four digits
      {at(9223372036854775807ULL), "292277026596-12-04T15:30:07.000+00:00"},
      {at(18446744073709551615ULL), "292277026596-12-04T15:30:07.000+00:00"},  // clamped to INT64_MAX
  };
  for (const auto& c : cases)
    EXPECT_EQ(qv::format_log_timestamp(c.clock), c.text) << c.clock.seconds << "s " << c.clock.nanoseconds << "ns";
}

TEST_F(LogRecordTest, AppSetupRecordWithoutBuildVariablesIsExact) {
  // Compared byte for byte: keys are sorted at both levels, there are no spaces, non-ASCII text is
  // written raw, the pathname's backslash becomes a slash, and process_id is a bare number.
  const std::string expected =
      R"({"extra":{"bind_port":"7778","event":"app_setup","ready_file":"/data/desktop-shell-ready.json"},)"
      R"("level":"INFO","lineno":124,"module":"QV.DesktopShell","msg":"[桌面壳] 已完成初始化",)"
      R"("pathname":"src/main.cpp","process_id":)" +
      std::to_string(::getpid()) + R"(,"thread_name":"main","ts":"2024-12-31T23:59:59.123+00:00"})";
  EXPECT_EQ(record("[桌面壳] 已完成初始化", "app_setup",
                   {{"ready_file", "/data/desktop-shell-ready.json"}, {"bind_port", "7778"}}),
            expected);
}

TEST_F(LogRecordTest, LevelsAreWrittenAsText) {
  for (auto [level, text] : {std::pair{LogLevel::Info, "INFO"}, std::pair{LogLevel::Warning, "WARNING"},
                             std::pair{LogLevel::Error, "ERROR"}}) {
    // Empty fields and one-letter text, so only the level differs between rounds.
    const auto line = qv::format_log_record(kClock, level, "p", 1, "m", "e", {});
    ASSERT_TRUE(line);
    EXPECT_EQ(json::parse(*line)["level"], text);
  }
}

TEST(JsonStringLiteral, EscapesOnlyWhatTheLogFormatEscapes) {
  struct Case {
    std::string text;
    std::string literal;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\dir", R"("C:\\dir")"},
      {"a\nb\rc\td\be\ff", R"("a\nb\rc\td\be\ff")"},
      {std::string("\0", 1), R"("\u0000")"},
      {"\x01\x0b\x1f", R"("\u0001\u000b\u001f")"},  // lower-case hexadecimal digits
      {"\x7f", "\"\x7f\""},                          // DEL stays a plain byte
      {"a/b", R"("a/b")"},                           // the slash is not escaped
      {"[桌面壳] 已完成初始化", "\"[桌面壳] 已完成初始化\""},
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},  // beyond the BMP: no surrogate escapes
      {"\xE2\x80\xA8", "\"\xE2\x80\xA8\""},
  };
  for (const auto& c : cases) EXPECT_EQ(qv::json_string_literal(c.text), c.literal) << testing::PrintToString(c.text);
  // Input that is not valid UTF-8 yields nullopt instead of a literal.
  EXPECT_EQ(qv::json_string_literal("bad \xFF byte"), std::nullopt);
  EXPECT_EQ(qv::json_string_literal("\xED\xA0\x80"), std::nullopt);
}

TEST_F(LogRecordTest, MessageWithLineBreaksStaysOnOneLine) {
  // Escaping keeps CR and LF out of the line, so one record is one line of the file, and parsing
  // gets the text back unchanged.
  const std::string line = record("first\nsecond \"quoted\" back\\slash\r\n", "e", {{"detail", "x\ny"}});
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_EQ(line.find('\r'), std::string::npos);
  const json parsed = json::parse(line);
  EXPECT_EQ(parsed["msg"], "first\nsecond \"quoted\" back\\slash\r\n");
  EXPECT_EQ(parsed["extra"]["detail"], "x\ny");
}

TEST_F(LogRecordTest, TextThatIsNotUtf8GivesNoRecord) {
  // Any part that is not UTF-8 drops the whole record: the message, a field value or the pathname.
  EXPECT_EQ(qv::format_log_record(kClock, LogLevel::Info, "p", 1, "bad \xC0\x80", "e", {}), std::nullopt);
  EXPECT_EQ(qv::format_log_record(kClock, LogLevel::Info, "p", 1, "m", "e", {{"k", "\xFF"}}), std::nullopt);
  EXPECT_EQ(qv::format_log_record(kClock, LogLevel::Info, "p\xFE", 1, "m", "e", {}), std::nullopt);
}

TEST_F(LogRecordTest, ExtraHoldsTheEventAndTheNonBlankFields) {
  struct Case {
    const char* name;
    std::string event;
    LogFields fields;
    json extra;
  };
  // A value of only white space is dropped; ideographic and no-break spaces count as white space,
  // but the zero-width space does not. Other values keep their surrounding space. A later
  // duplicate wins unless it is blank, and a field named "event" overrides the event argument.
  const Case cases[] = {
      {"no fields", "app_exit_runtime", {}, {{"event", "app_exit_runtime"}}},
      {"empty event name", "", {}, {{"event", ""}}},
      {"blank values are left out",
       "e",
       {{"empty", ""}, {"spaces", "  \t "}, {"ideographic", "\xE3\x80\x80"}, {"nbsp", "\xC2\xA0"}, {"kept", "x"}},
       {{"event", "e"}, {"kept", "x"}}},
      {"white space around text is kept", "e", {{"url", "  http://x/ \n"}}, {{"event", "e"}, {"url", "  http://x/ \n"}}},
      {"a later duplicate replaces the earlier", "e", {{"k", "1"}, {"k", "2"}}, {{"event", "e"}, {"k", "2"}}},
      {"a blank duplicate keeps the earlier", "e", {{"k", "1"}, {"k", " "}}, {{"event", "e"}, {"k", "1"}}},
      {"a field named event replaces the event", "e", {{"event", "other"}}, {{"event", "other"}}},
      {"zero-width space is not white space", "e", {{"k", "\xE2\x80\x8B"}}, {{"event", "e"}, {"k", "\xE2\x80\x8B"}}},
  };
  for (const auto& c : cases) {
    const json parsed = json::parse(record("m", c.event, c.fields));
    EXPECT_EQ(parsed["extra"], c.extra) << c.name;
  }
  // Keys in byte order, whatever the order of the fields.
  const json parsed = json::parse(record("m", "e", {{"z", "1"}, {"B", "2"}, {"a", "3"}, {"_", "4"}}));
  EXPECT_EQ(keys_of(parsed["extra"]), (std::vector<std::string>{"B", "_", "a", "event", "z"}));
}

TEST_F(LogRecordTest, PathnameBackslashesBecomeSlashes) {
  const std::pair<const char*, const char*> cases[] = {
      {"src\\main.cpp", "src/main.cpp"},
      {"src/main.cpp", "src/main.cpp"},
      {"..\\a\\\\b\\", "../a//b/"},
      {"C:\\x\\..\\y", "C:/x/../y"},
      {"", ""},
  };
  for (const auto& [given, written] : cases)
    EXPECT_EQ(json::parse(record("m", "e", {}, given))["pathname"], written) << given;
}

TEST_F(LogRecordTest, BuildVariablesAreTrimmedAndOnlyWrittenWhenTheyGiveAValue) {
  const std::vector<std::string> base_keys = {"extra",      "level",       "lineno", "module", "msg",
                                              "pathname",   "process_id",  "thread_name", "ts"};
  // Without build variables the record has exactly these nine keys.
  EXPECT_EQ(keys_of(json::parse(record("m", "e", {}))), base_keys);

  env_.set("QV_BUILD_TAG", "  nightly-7 \t");
  // A leading ideographic space is trimmed just like ASCII white space.
  env_.set("QV_GIT_VERSION", "\xE3\x80\x80v1.2.3");
  env_.set("QV_GIT_COMMIT", "abc123");
  env_.set("QV_VERSION_SOURCE", "git");
  json parsed = json::parse(record("m", "e", {}));
  EXPECT_EQ(keys_of(parsed), (std::vector<std::string>{"build_tag", "extra", "git_commit", "git_version", "level",
                                                       "lineno", "module", "msg", "pathname", "process_id",
                                                       "thread_name", "ts", "version_source"}));
  EXPECT_EQ(parsed["build_tag"], "nightly-7");
  EXPECT_EQ(parsed["git_version"], "v1.2.3");
  EXPECT_EQ(parsed["git_commit"], "abc123");
  EXPECT_EQ(parsed["version_source"], "git");

  // Read again on every call: blank, empty, not UTF-8 and unset all drop the key.
  env_.set("QV_BUILD_TAG", "   ");
  env_.set("QV_GIT_VERSION", "");
  env_.set("QV_GIT_COMMIT", "abc\xFF");
  env_.unset("QV_VERSION_SOURCE");
  EXPECT_EQ(keys_of(json::parse(record("m", "e", {}))), base_keys);
}

TEST_F(LogRecordTest, ThreadNameIsMainOnTheMainThreadAndNumberedElsewhere) {
  // The thread id equals the process id only on the process's first thread, where the name must be
  // "main".
  ASSERT_EQ(::gettid(), ::getpid()) << "gtest runs the test body on the main thread";
  EXPECT_EQ(json::parse(record("m", "e", {}))["thread_name"], "main");

  // Two records from one new thread, so the same thread must give the same name twice.
  auto name_on_new_thread = [&] {
    std::vector<std::string> names;
    std::thread([&] {
      names.push_back(json::parse(record("m", "e", {}))["thread_name"]);
      names.push_back(json::parse(record("m", "e", {}))["thread_name"]);
    }).join();
    EXPECT_EQ(names[0], names[1]) << "the name stays the same for the thread";
    return names[0];
  };
  const std::string first = name_on_new_thread();
  // This thread starts after the first has finished, yet its number must still differ.
  const std::string second = name_on_new_thread();
  const auto number = qv::test::match_shape(first, "thread-ThreadId({n})");
  ASSERT_TRUE(number) << first;
  EXPECT_GT(std::stoul(number->at(0)), 1u) << "1 belongs to the main thread";
  ASSERT_TRUE(qv::test::has_shape(second, "thread-ThreadId({n})")) << second;
  EXPECT_NE(first, second);
}

TEST(LogFile, AppendsLinesAndCreatesTheFolder) {
  qv::test::TempDir dir("qv-log");
  const auto data_dir = dir / "a" / "b" / "client-runtime";
  // Creates every missing folder down to logs/ and ends each line with a newline.
  qv::append_log_line(data_dir, R"({"n":1})");
  qv::append_log_line(data_dir, R"({"n":2})");
  EXPECT_EQ(qv::sys::read_small_file(data_dir / "logs" / "desktop-shell.jsonl", SIZE_MAX), "{\"n\":1}\n{\"n\":2}\n");
}

TEST(LogFile, UnwritableFolderLosesTheRecordQuietly) {
  qv::test::TempDir dir("qv-log");
  ASSERT_TRUE(qv::sys::write_whole_file(dir / "logs", "in the way"));
  // A file named logs blocks the folder; the call must return without error and leave that file as
  // it was.
  qv::append_log_line(dir.path(), R"({"n":1})");
  EXPECT_EQ(qv::sys::read_small_file(dir / "logs", SIZE_MAX), "in the way");
  EXPECT_FALSE(std::filesystem::exists(dir / "logs" / "desktop-shell.jsonl"));
}

// What may stand at the log path besides a regular file. None may hold the
// writer (a FIFO without a reader blocked the open, and with it the main
// thread and its SIGTERM handling); none receives the record.
TEST(LogFile, AppendsOnlyToARegularFileAndNeverWaits) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& log)> make;
    bool appended;
  };
  const std::vector<Case> cases = {
      {"a FIFO without a reader", [](const auto& log) { ASSERT_EQ(::mkfifo(log.c_str(), 0644), 0); }, false},
      {"a link to a FIFO",
       [](const auto& log) {
         ASSERT_EQ(::mkfifo((log.parent_path() / "fifo").c_str(), 0644), 0);
         std::filesystem::create_symlink("fifo", log);
       },
       false},
      {"a link to /dev/null", [](const auto& log) { std::filesystem::create_symlink("/dev/null", log); }, false},
      {"a folder", [](const auto& log) { std::filesystem::create_directory(log); }, false},
      {"a link to a regular file",
       [](const auto& log) {
         ASSERT_TRUE(qv::sys::write_whole_file(log.parent_path() / "real.jsonl", ""));
         std::filesystem::create_symlink("real.jsonl", log);
       },
       true},
      {"a regular file that the shell may append to but not read",
       [](const auto& log) {
         ASSERT_TRUE(qv::sys::write_whole_file(log, ""));
         // Write-only: the writer must open the log for appending without asking to read it.
         std::filesystem::permissions(log, std::filesystem::perms::owner_write);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qv::test::TempDir dir("qv-log");
    const auto log = dir / "logs" / "desktop-shell.jsonl";
    std::filesystem::create_directories(log.parent_path());
    c.make(log);
    // The append runs in a child given 5000ms. An open that blocks, as on a FIFO without a reader,
    // would exceed that and fail the case instead of hanging the run.
    const auto code = qv::test::exit_code_in_child(
        [&] {
          qv::append_log_line(dir.path(), R"({"n":1})");
          return 0;
        },
        5000ms);
    ASSERT_EQ(code, 0) << "the writer must not wait";
    if (c.appended) {
      // Read permission is added back only so that the test itself can read the file.
      std::filesystem::permissions(log, std::filesystem::perms::owner_read, std::filesystem::perm_options::add);
      EXPECT_EQ(qv::sys::read_small_file(log, SIZE_MAX), "{\"n\":1}\n");
    } else {
      // Nothing was turned into a regular file at the log path.
      EXPECT_FALSE(std::filesystem::is_regular_file(log));
    }
  }
}

// A record cut short, in this run or an earlier one, must not swallow the
// next: the damaged line is ended first, in the record's own write.
TEST(LogFile, ARecordAfterADamagedLineStartsALineOfItsOwn) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  // A file that does not end in a newline gets one first: the cut {"n": line is ended, and {"n":2}
  // follows on its own line. Whole files get no extra newline.
  const std::vector<Case> cases = {
      {"empty file", "", "{\"n\":2}\n"},
      {"whole lines", "{\"n\":1}\n", "{\"n\":1}\n{\"n\":2}\n"},
      {"a record cut short", "{\"n\":1}\n{\"n\":", "{\"n\":1}\n{\"n\":\n{\"n\":2}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qv::test::TempDir dir("qv-log");
    const auto log = dir / "logs" / "desktop-shell.jsonl";
    std::filesystem::create_directories(log.parent_path());
    ASSERT_TRUE(qv::sys::write_whole_file(log, c.before));
    qv::append_log_line(dir.path(), R"({"n":2})");
    EXPECT_EQ(qv::sys::read_small_file(log, SIZE_MAX), c.after);
  }
}

// Another process that holds the writers' lock delays a record by a bounded
// wait at most; the record still goes out.
TEST(LogFile, ALockHeldElsewhereDelaysARecordBoundedly) {
  qv::test::TempDir dir("qv-log");
  qv::append_log_line(dir.path(), R"({"n":1})");
  const auto log = dir / "logs" / "desktop-shell.jsonl";
  const int holder = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  // The parent holds an exclusive flock on the log until the child has exited.
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  const auto code = qv::test::exit_code_in_child(
      [&] {
        qv::append_log_line(dir.path(), R"({"n":2})");
        return 0;
      },
      5000ms);
  ::close(holder);
  ASSERT_EQ(code, 0) << "the writer must not wait for the lock without end";
  // The lock was released only after the child exited, so the child's record went out while the
  // lock was still held, once the child's wait ran out.
  EXPECT_EQ(qv::sys::read_small_file(log, SIZE_MAX), "{\"n\":1}\n{\"n\":2}\n");
}

// A real short write: the file size limit lets the kernel take only part of a
// record, as a full disk does.
TEST(LogFile, ShortWriteLeavesTheNextRecordWhole) {
  qv::test::TempDir dir("qv-log");
  const auto log = dir / "logs" / "desktop-shell.jsonl";
  qv::append_log_line(dir.path(), R"({"n":1})");
  const auto whole_size = std::filesystem::file_size(log);
  constexpr rlim_t kRoomForPart = 20;
  const std::string long_record = R"({"n":2,"pad":")" + std::string(200, 'x') + R"("})";

  const auto code = qv::test::exit_code_in_child(
      [&] {
        ::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit is changed, starting from the current limits, so setrlimit keeps the
        // hard limit. With SIGXFSZ ignored, a write past the limit is cut short instead of killing
        // the child.
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        // With {"n":1} and its newline taking 8 bytes, the limit is 28: the first 20 bytes of the
        // long record fit, and the rest does not.
        limit.rlim_cur = whole_size + kRoomForPart;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        qv::append_log_line(dir.path(), long_record);
        return 0;
      },
      5000ms);
  ASSERT_EQ(code, 0);
  ASSERT_EQ(std::filesystem::file_size(log), whole_size + kRoomForPart) << "the write was cut short";

  qv::append_log_line(dir.path(), R"({"n":3})");
  qv::append_log_line(dir.path(), R"({"n":4})");
  const auto lines = qv::test::log_lines(qv::sys::read_small_file(log, SIZE_MAX).value_or(""));
  // The cut piece stays as its own 20-byte line; {"n":3} starts on a fresh line and {"n":4}
  // follows normally.
  EXPECT_EQ(lines, (std::vector<std::string>{R"({"n":1})", long_record.substr(0, kRoomForPart), R"({"n":3})",
                                             R"({"n":4})"}));
}

// Through the application handle: the per-user folder is resolved from the
// environment on every call.
class LogEventTest : public testing::Test {
 protected:
  std::filesystem::path log_file() const { return home_.log_file(); }
  std::vector<json> records() const { return home_.records(); }

  qv::test::LogHome home_;
  // Declared after home_, so home_ is built first and this reference binds to a live context.
  const qv::fw::AppContext& context_ = home_.context();
};

TEST_F(LogEventTest, WritesTheEventTableRowUnderTheDataFolder) {
  const auto app = qv::fw::AppHandle::detached(context_);
  // The event table row supplies the message, pathname, line and level; only the fields come from
  // the caller.
  qv::log_event(app, qv::log_events::app_setup, {{"ready_file", "/r.json"}, {"bind_port", "7778"}});
  qv::log_event(app, qv::log_events::runtime_ready_timeout, {{"elapsed_ms", "45001"}});

  const auto written = records();
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0]["msg"], "[桌面壳] 已完成初始化");
  EXPECT_EQ(written[0]["lineno"], 124);
  EXPECT_EQ(written[0]["level"], "INFO");
  EXPECT_EQ(written[0]["pathname"], "src/main.cpp");
  EXPECT_EQ(written[0]["module"], "QV.DesktopShell");
  EXPECT_EQ(written[0]["process_id"], ::getpid());
  // Compared as JSON objects, so key order does not matter here.
  EXPECT_EQ(written[0]["extra"], (json{{"event", "app_setup"}, {"ready_file", "/r.json"}, {"bind_port", "7778"}}));
  // The timestamp comes from the real clock, so only its shape is checked.
  EXPECT_TRUE(qv::test::has_shape(written[0]["ts"].get<std::string>(),
                                  "{d}{d}{d}{d}-{d}{d}-{d}{d}T{d}{d}:{d}{d}:{d}{d}.{d}{d}{d}+00:00"))
      << written[0]["ts"];
  // The timeout row is logged at warning level.
  EXPECT_EQ(written[1]["level"], "WARNING");
  EXPECT_EQ(written[1]["extra"]["event"], "runtime_ready_timeout");
}

TEST_F(LogEventTest, UnserialisableRecordWritesNothing) {
  const auto app = qv::fw::AppHandle::detached(context_);
  // The invalid byte makes this record unserialisable, so it is dropped. The next call still
  // writes, so the single line is the one with lineno 2.
  qv::log_event(app, LogLevel::Error, "src\\main.cpp", 1, "m", "e", {{"error", "bad \xFF"}});
  qv::log_event(app, LogLevel::Info, "src\\main.cpp", 2, "m", "e", {});
  const auto written = records();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0]["lineno"], 2);
}

TEST_F(LogEventTest, LogsFolderBlockedByAFileIsIgnored) {
  const auto logs = log_file().parent_path();
  std::filesystem::create_directories(logs.parent_path());
  // An empty file named logs takes the folder's place; afterwards it must still be an empty
  // regular file.
  ASSERT_TRUE(qv::sys::write_whole_file(logs, ""));
  const auto app = qv::fw::AppHandle::detached(context_);
  qv::log_event(app, qv::log_events::app_exit_runtime, {{"source", "run_event_exit"}});
  EXPECT_TRUE(std::filesystem::is_regular_file(logs));
  EXPECT_EQ(std::filesystem::file_size(logs), 0u);
}

TEST_F(LogEventTest, ConcurrentWritersNeverLoseOrMixLines) {
  constexpr int kThreads = 8;
  constexpr int kRecordsPerThread = 200;  // 1600 overlapping writes: ample for a torn or lost line to show
  const auto app = qv::fw::AppHandle::detached(context_);
  // A long value makes a torn or interleaved write visible as a broken line.
  const std::string padding(600, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread tags its records with its index and a sequence from 0 to 199.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRecordsPerThread; ++i)
        qv::log_event(app, LogLevel::Info, "src\\main.cpp", 1, "m", "concurrent",
                      {{"writer", std::to_string(t)}, {"seq", std::to_string(i)}, {"pad", padding}});
    });
  }
  for (auto& thread : threads) thread.join();

  std::map<std::string, std::set<int>> seen_by_writer;
  std::map<std::string, std::set<std::string>> thread_names_by_writer;
  const auto lines = qv::test::log_lines(qv::sys::read_small_file(log_file(), SIZE_MAX).value_or(""));
  // Exactly 8 × 200 = 1600 lines: none lost and none split into two.
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kRecordsPerThread));
  for (const auto& line : lines) {
    const json parsed = json::parse(line);  // throws on a mixed line
    const std::string writer = parsed["extra"]["writer"];
    // A set per writer: duplicates collapse, so the size check below catches both lost and
    // repeated records.
    seen_by_writer[writer].insert(std::stoi(parsed["extra"]["seq"].get<std::string>()));
    thread_names_by_writer[writer].insert(parsed["thread_name"]);
    ASSERT_EQ(parsed["extra"]["pad"], padding);
  }
  ASSERT_EQ(seen_by_writer.size(), static_cast<std::size_t>(kThreads));
  std::set<std::string> all_names;
  for (const auto& [writer, seqs] : seen_by_writer) {
    EXPECT_EQ(seqs.size(), static_cast<std::size_t>(kRecordsPerThread)) << "writer " << writer;
    // All records of one writer carry one thread name, and the names of the 8 writers must be
    // distinct.
    ASSERT_EQ(thread_names_by_writer[writer].size(), 1u);
    const std::string name = *thread_names_by_writer[writer].begin();
    EXPECT_TRUE(qv::test::has_shape(name, "thread-ThreadId({n})")) << name;
    all_names.insert(name);
  }
  EXPECT_EQ(all_names.size(), static_cast<std::size_t>(kThreads)) << "each thread has its own number";
}

}  // namespace
