// The page scripts and the request sequences of the main window's actions.
// Scripts run in JavaScriptCore (the web view's own engine) against a small
// stand-in for the page, so what a user would see is checked, not the text.
#include <glib.h>
#include <gtest/gtest.h>
#include <jsc/jsc.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "context/app_context.h"
#include "framework/app_handle.h"
#include "shared/page_failure_texts.h"
#include "shared/per_user_folders.h"
#include "shared/shell_state.h"
#include "shared/window_actions.h"
#include "support/recording_windows.h"
#include "support/scoped_env.h"

namespace qv {
namespace {

// Evaluates the stand-in page, then the script, then `probe`; returns the
// probe's string value, or "exception: …" when any of them threw.
std::string run_in_page(const std::string& page, const std::string& script, const std::string& probe) {
  // A fresh context is made per call, so no variable from one page leaks into the next case.
  g_autoptr(JSCContext) context = jsc_context_new();
  // Page, script and probe run in that order in one context. The script sees the page's globals,
  // and the probe sees what the script changed.
  for (const std::string* code : {&page, &script, &probe}) {
    g_autoptr(JSCValue) value = jsc_context_evaluate(context, code->c_str(), static_cast<gssize>(code->size()));
    // Checked after each evaluation: a throw in the page or the script stops the run there, and
    // its message is returned instead of the probe's value.
    if (JSCException* exception = jsc_context_get_exception(context)) {
      return std::string("exception: ") + jsc_exception_get_message(exception);
    }
    if (code == &probe) {
      g_autofree char* text = jsc_value_to_string(value);
      // A null string becomes an empty one.
      return text ? text : "";
    }
  }
  return "";
}

// A page just rich enough for the scripts. classList.add records each class, and getElementById
// returns null for unknown ids. location.replace and location.reload push entries onto calls
// instead of navigating.
const std::string kLoadingPage = R"js(
  var calls = [];
  var els = {
    'shell-loading': { classList: { items: [], add: function (c) { this.items.push(c); } } },
    'startup-status': { textContent: 'old status' },
    'startup-detail': { textContent: 'old detail' }
  };
  var document = { getElementById: function (id) { return els[id] || null; } };
  var window = { location: {
    href: 'quorvale://localhost/index.html',
    replace: function (u) { calls.push(['replace', u]); },
    reload: function () { calls.push(['reload']); } } };
)js";

// Reports the classes added to the loading element and both texts as one JSON array, so a single
// string comparison checks all three.
const std::string kLoadingProbe =
    "JSON.stringify([els['shell-loading'].classList.items, els['startup-status'].textContent, "
    "els['startup-detail'].textContent])";

// Runs the error script with the given texts on the loading page and returns what the probe
// reports.
std::string texts_after_error(const std::string& title, const std::string& detail) {
  return run_in_page(kLoadingPage, error_state_script(title, detail), kLoadingProbe);
}

// Both scripts are compared byte for byte. The sizes also catch a change that is hard to see, such
// as a trailing space.
TEST(WindowScripts, ReloadScriptsAreTheFixedTexts) {
  const std::string soft =
      "if (typeof window.__qvDesktopReload === 'function') { window.__qvDesktopReload(); } else { "
      "window.location.reload(); }";
  const std::string hard =
      "if (typeof window.__qvDesktopHardReload === 'function') { window.__qvDesktopHardReload(); } else { const url "
      "= new URL(window.location.href); url.searchParams.set('_qv_reload', String(Date.now())); "
      "window.location.replace(url.toString()); }";
  EXPECT_EQ(soft_reload_script(), soft);
  EXPECT_EQ(soft_reload_script().size(), 118u);
  EXPECT_EQ(hard_reload_script(), hard);
  EXPECT_EQ(hard_reload_script().size(), 240u);
}

// The thirteen-space indent follows each newline, and the texts appear inside double-quoted string
// literals.
TEST(WindowScripts, ErrorScriptIsFiveLinesWithThirteenBlankIndent) {
  const std::string indent(13, ' ');
  EXPECT_EQ(error_state_script("T", "D"),
            "document.getElementById('shell-loading')?.classList.add('shell-error');\n" + indent +
                "const titleEl = document.getElementById('startup-status');\n" + indent +
                "if (titleEl) titleEl.textContent = \"T\";\n" + indent +
                "const detailEl = document.getElementById('startup-detail');\n" + indent +
                "if (detailEl) detailEl.textContent = \"D\";");
}

TEST(WindowScripts, NavigationScriptIsOneLine) {
  // For a valid address, the fallback argument plays no part in the script.
  EXPECT_EQ(navigation_script("http://127.0.0.1:8080/?desktop_shell_host=shell", "http://127.0.0.1:8080/"),
            "window.location.replace(\"http://127.0.0.1:8080/?desktop_shell_host=shell\");");
}

TEST(WindowScripts, ErrorTextsReachThePageExactlyAsPassed) {
  // Quotes, backslashes, control characters, U+2028, U+2029 and a closing script tag must each
  // reach the page exactly as passed.
  const std::string texts[] = {
      "Quorvale 启动失败",
      "应用未能顺利打开，请查看日志后重试。",
      "say \"hi\"",
      "it's 'quoted'",
      R"(C:\path\to\x and \" and \\)",
      "line one\nline two\r\nthree\ttab",
      "</script><b>not html</b>",
      "ctrl \x01\x1f del \x7f",
      "separators \u2028 \u2029 end",
      "",
  };
  for (const auto& text : texts) {
    // The expectation is the JSON array the probe produces: the loading class, then the title and
    // the detail.
    const std::string expected = nlohmann::json::array({nlohmann::json::array({"shell-error"}), text, "详情"}).dump();
    EXPECT_EQ(texts_after_error(text, "详情"), expected) << text;
    const std::string expected_detail = nlohmann::json::array({nlohmann::json::array({"shell-error"}), "标题", text}).dump();
    EXPECT_EQ(texts_after_error("标题", text), expected_detail) << text;
  }
}

TEST(WindowScripts, UnencodableTextsUseTheFallbacks) {
  // Text that is not valid UTF-8 is not shown at all; the title and the detail both give way to
  // their fixed fallback texts.
  const std::string invalid = "bad \xff\xfe utf-8";
  EXPECT_EQ(texts_after_error(invalid, invalid),
            nlohmann::json::array({nlohmann::json::array({"shell-error"}), "Quorvale 启动失败", "请检查日志"}).dump());
}

TEST(WindowScripts, ErrorScriptOnAPageWithoutTheElementsChangesNothing) {
  // On a page whose lookups all return null, the script must finish without throwing.
  const std::string bare = "var document = { getElementById: function () { return null; } };";
  EXPECT_EQ(run_in_page(bare, error_state_script("t", "d"), "'no error'"), "no error");
}

TEST(WindowScripts, NavigationGoesToExactlyTheUrl) {
  const std::string probe = "JSON.stringify(calls)";
  // Quotes, backslashes, non-ASCII path text and a newline must each reach location.replace
  // unchanged.
  for (const std::string url : {"http://127.0.0.1:1/?a=\"b\"&c=\\d", "http://127.0.0.1:1/路径?q='x'#f",
                                "http://127.0.0.1:1/\n"}) {
    EXPECT_EQ(run_in_page(kLoadingPage, navigation_script(url, "http://127.0.0.1:1/"), probe),
              nlohmann::json::array({nlohmann::json::array({"replace", url})}).dump());
  }
  // An address that is not valid UTF-8 is replaced by the fallback. When the fallback is invalid
  // too, it is replaced by "/".
  EXPECT_EQ(run_in_page(kLoadingPage, navigation_script("bad \xff", "http://127.0.0.1:9/"), probe),
            R"([["replace","http://127.0.0.1:9/"]])");
  EXPECT_EQ(run_in_page(kLoadingPage, navigation_script("bad \xff", "also \xff"), probe), R"([["replace","/"]])");
}

TEST(WindowScripts, ReloadsCallThePageHooksWhenDefined) {
  // Each hook records itself in calls, so the result shows which path the script took.
  const std::string hooks = kLoadingPage +
                            "window.__qvDesktopReload = function () { calls.push(['soft_hook']); };"
                            "window.__qvDesktopHardReload = function () { calls.push(['hard_hook']); };";
  const std::string probe = "JSON.stringify(calls)";
  EXPECT_EQ(run_in_page(hooks, soft_reload_script(), probe), R"([["soft_hook"]])");
  EXPECT_EQ(run_in_page(hooks, hard_reload_script(), probe), R"([["hard_hook"]])");
  // Without hooks, the soft reload falls back to location.reload.
  EXPECT_EQ(run_in_page(kLoadingPage, soft_reload_script(), probe), R"([["reload"]])");
  // A hook that is not a function is not called.
  EXPECT_EQ(run_in_page(kLoadingPage + "window.__qvDesktopReload = 'x';", soft_reload_script(), probe),
            R"([["reload"]])");
}

// The page replaces URL and Date with versions that know only the query string and a fixed clock,
// so the replaced address is predictable. The existing _qv_reload=5 is overwritten, not added a
// second time.
TEST(WindowScripts, HardReloadWithoutHookSetsTheReloadParameter) {
  // A minimal URL with the parts of the platform's URL that the script uses.
  const std::string page = kLoadingPage + R"js(
    window.location.href = 'quorvale://localhost/index.html?a=1&_qv_reload=5';
    var Date = { now: function () { return 1234567890123; } };
    function URL(href) {
      var parts = href.split('?');
      var pairs = (parts[1] || '').split('&').filter(function (p) { return p; }).map(function (p) { return p.split('='); });
      this.searchParams = { set: function (k, v) {
        var found = false;
        pairs.forEach(function (p) { if (p[0] === k) { p[1] = v; found = true; } });
        if (!found) pairs.push([k, v]); } };
      this.toString = function () { return parts[0] + '?' + pairs.map(function (p) { return p.join('='); }).join('&'); };
    }
  )js";
  EXPECT_EQ(run_in_page(page, hard_reload_script(), "JSON.stringify(calls)"),
            R"([["replace","quorvale://localhost/index.html?a=1&_qv_reload=1234567890123"]])");
}

using test::RecordingWindows;

// Each test gets its own data folder under the system temporary directory, named by process id and
// test name.
class WindowActions : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = std::filesystem::temp_directory_path() /
               ("qv-window-actions-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Cleared first, so leftovers from an earlier run with the same pid and test name cannot reach
    // the log.
    std::filesystem::remove_all(scratch_);
    std::filesystem::create_directories(scratch_);
    env_.set("XDG_DATA_HOME", scratch_.string());
  }
  void TearDown() override {
    std::filesystem::remove_all(scratch_);
  }

  fw::AppHandle app_with(std::shared_ptr<RecordingWindows> windows) { return test::app_with_windows(windows); }

  // The events of the records in the shell's log, in order.
  std::vector<nlohmann::json> log_records(const fw::AppHandle& app) const {
    std::vector<nlohmann::json> records;
    // A missing log file yields no records, which the tests use to check that nothing was logged.
    std::ifstream in(client_runtime_data_dir(app).value() / "logs" / "desktop-shell.jsonl");
    // Every line must be a whole JSON record, since parse throws on anything else.
    for (std::string line; std::getline(in, line);) records.push_back(nlohmann::json::parse(line));
    return records;
  }

  std::filesystem::path scratch_;
  test::ScopedEnv env_;
};

TEST_F(WindowActions, WithoutAWindowDoNothingAndLogNothing) {
  fw::AppContext context;
  context.settings.identifier = kAppIdentifier;
  const fw::AppHandle detached = fw::AppHandle::detached(context);
  // A detached application has no main window to find.
  EXPECT_FALSE(main_webview_window(detached));
  show_main_window(detached);
  show_startup_error(detached, "t", "d");
  reload_main_webview(detached, false);
  reload_main_webview(detached, true);
  navigate_main_webview(detached, "http://127.0.0.1:1/", 1);
  EXPECT_TRUE(log_records(detached).empty());

  // Here the recording windows receive no requests at all, and nothing is logged.
  auto windows = std::make_shared<RecordingWindows>(false);
  const fw::AppHandle app = app_with(windows);
  show_main_window(app);
  show_startup_error(app, "t", "d");
  reload_main_webview(app, true);
  navigate_main_webview(app, "http://127.0.0.1:1/", 1);
  EXPECT_TRUE(windows->requests().empty());
  EXPECT_TRUE(log_records(app).empty());
}

TEST_F(WindowActions, EachActionMakesItsFixedSequenceEvenWhenRequestsFail) {
  // The same sequence is expected whether each request succeeds or fails, so a failed request
  // never cuts an action short.
  for (bool fail : {false, true}) {
    auto windows = std::make_shared<RecordingWindows>(true, fail);
    const fw::AppHandle app = app_with(windows);

    show_main_window(app);
    show_startup_error(app, "标题", "详情");
    navigate_main_webview(app, "http://127.0.0.1:4321/?desktop_shell_host=shell", 4321);
    EXPECT_EQ(windows->requests(), (std::vector<std::string>{
                                       "show main", "unminimize main", "set_focus main",  // show
                                       "show main", "eval main", "set_focus main",        // error state
                                       "show main", "eval main", "set_focus main",        // navigate
                                   }))
        << "fail=" << fail;
    // Only the error state and the navigation evaluate scripts. The fallback "x" plays no part for
    // a valid address.
    EXPECT_EQ(windows->scripts(), (std::vector<std::string>{
                                      error_state_script("标题", "详情"),
                                      navigation_script("http://127.0.0.1:4321/?desktop_shell_host=shell", "x"),
                                  }));
    EXPECT_TRUE(log_records(app).empty()) << "only reloads write records";
  }
}

TEST_F(WindowActions, NavigationFallsBackToTheShellPort) {
  auto windows = std::make_shared<RecordingWindows>(true);
  const fw::AppHandle app = app_with(windows);
  // The invalid address falls back to the local address on the given port, 4321.
  navigate_main_webview(app, "bad \xff url", 4321);
  ASSERT_EQ(windows->scripts().size(), 1u);
  EXPECT_EQ(windows->scripts()[0], "window.location.replace(\"http://127.0.0.1:4321/\");");
}

TEST_F(WindowActions, ReloadsWriteTheirRecordWhateverTheRequestsGive) {
  for (bool fail : {false, true}) {
    // Cleared on each pass so the record count covers only this pass.
    std::filesystem::remove_all(scratch_);
    auto windows = std::make_shared<RecordingWindows>(true, fail);
    const fw::AppHandle app = app_with(windows);
    reload_main_webview(app, false);
    reload_main_webview(app, true);
    EXPECT_EQ(windows->requests(), (std::vector<std::string>{"show main", "eval main", "set_focus main", "show main",
                                                             "eval main", "set_focus main"}));
    EXPECT_EQ(windows->scripts(), (std::vector<std::string>{soft_reload_script(), hard_reload_script()}));

    const auto records = log_records(app);
    ASSERT_EQ(records.size(), 2u) << "fail=" << fail;
    // Each reload logs its own event, with the tray menu as source and a fixed message.
    EXPECT_EQ(records[0]["extra"], (nlohmann::json{{"event", "window_reload"}, {"source", "tray_menu"}}));
    EXPECT_EQ(records[0]["msg"], "[桌面壳] 已触发重新加载界面");
    EXPECT_EQ(records[1]["extra"], (nlohmann::json{{"event", "window_hard_reload"}, {"source", "tray_menu"}}));
    EXPECT_EQ(records[1]["msg"], "[桌面壳] 已触发强制刷新界面");
    for (const auto& record : records) {
      EXPECT_EQ(record["level"], "INFO");
      // Both records carry the same lineno, 940, whichever reload wrote them.
      EXPECT_EQ(record["lineno"], 940);
    }
  }
}

TEST_F(WindowActions, AnAddressTheEngineRefusesShowsTheFailurePageInsteadOfNavigating) {
  struct Case {
    const char* url;
    fw::PageFailureKind kind;
    const char* reason;
  };
  // The engine refuses port 6000 and does not support the file scheme, so both addresses lead to
  // the failure page.
  const Case cases[] = {
      {"http://127.0.0.1:6000/?desktop_shell_host=shell", fw::PageFailureKind::RestrictedPort, "restricted_port"},
      {"file:///etc/hostname?desktop_shell_host=shell", fw::PageFailureKind::UnsupportedAddress, "unsupported_address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // Cleared per case, so each case sees only its own record.
    std::filesystem::remove_all(scratch_);
    auto windows = std::make_shared<RecordingWindows>(true);
    const fw::AppHandle app = app_with(windows);
    navigate_main_webview(app, c.url, 6000);

    // Instead of a navigation being evaluated, the start page is loaded and the failure texts are
    // written into it.
    EXPECT_EQ(windows->requests(),
              (std::vector<std::string>{"show main", "load_start_page main", "eval main", "set_focus main"}));
    const std::optional<std::uint16_t> port =
        c.kind == fw::PageFailureKind::RestrictedPort ? std::optional<std::uint16_t>(6000) : std::nullopt;
    const fw::PageFailure failure{c.kind, c.url, port, ""};
    const PageFailureTexts texts = page_failure_texts(failure);
    EXPECT_EQ(windows->scripts(), (std::vector<std::string>{error_state_script(texts.title, texts.detail)}));
    const auto records = log_records(app);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["level"], "WARNING");
    EXPECT_EQ(records[0]["extra"]["event"], "window_page_load_failed");
    EXPECT_EQ(records[0]["extra"]["url"], c.url);
    EXPECT_EQ(records[0]["extra"]["reason"], c.reason);
  }
  // An address that cannot be encoded is judged by the fallback it becomes.
  auto windows = std::make_shared<RecordingWindows>(true);
  // The fallback built from port 10080 is itself refused, so the failure page loads instead of a
  // navigation.
  navigate_main_webview(app_with(windows), "bad \xff", 10080);
  EXPECT_EQ(windows->requests()[1], "load_start_page main");
}

TEST_F(WindowActions, WhileTheFailurePageShowsAReloadLoadsTheRuntimePageAgain) {
  auto windows = std::make_shared<RecordingWindows>(true);
  const fw::AppHandle app = app_with(windows);
  const std::string url = "http://127.0.0.1:4321/?desktop_shell_host=shell";
  const fw::PageFailure crash{fw::PageFailureKind::ProcessCrashed, url, 4321, "crashed"};

  // Before the window was sent to the runtime there is nothing to go back to.
  show_page_failure(app, crash);
  // Before any navigation, the soft reload has no runtime page to return to, so it runs the page's
  // own reload script.
  reload_main_webview(app, false);
  navigate_main_webview(app, url, 4321);
  show_page_failure(app, crash);
  // After a navigation, a reload while the failure page shows evaluates the runtime navigation
  // again.
  reload_main_webview(app, false);
  show_page_failure(app, crash);
  // A hard reload in the same state navigates to the runtime address with a fresh _qv_reload
  // value.
  reload_main_webview(app, true);
  // The failure has been dealt with: the page's own reload again.
  reload_main_webview(app, true);

  // The failure page alone neither shows nor focuses a window the user hid.
  const auto requests = windows->requests();
  // The first three requests come from the failure page and the reload after it; the first show
  // belongs to the reload.
  ASSERT_GE(requests.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(requests.begin(), requests.begin() + 3),
            (std::vector<std::string>{"load_start_page main", "eval main", "show main"}));
  const auto scripts = windows->scripts();
  // Each call makes one script: three failure pages, four reloads and one navigation make eight.
  ASSERT_EQ(scripts.size(), 8u);
  const PageFailureTexts texts = page_failure_texts(crash);
  EXPECT_EQ(scripts[0], error_state_script(texts.title, texts.detail));
  EXPECT_EQ(scripts[1], soft_reload_script());
  EXPECT_EQ(scripts[2], navigation_script(url, "x"));
  EXPECT_EQ(scripts[4], navigation_script(url, "x"));
  const std::string hard_prefix = "window.location.replace(\"" + url + "&_qv_reload=";
  // Only the prefix is compared; the value after _qv_reload is not.
  EXPECT_EQ(scripts[6].substr(0, hard_prefix.size()), hard_prefix);
  EXPECT_EQ(scripts[7], hard_reload_script());

  std::vector<std::string> events;
  // Each failure page logs window_web_process_ended, and each reload logs its own event. The
  // navigation logs nothing.
  for (const auto& record : log_records(app)) events.push_back(record["extra"]["event"]);
  EXPECT_EQ(events, (std::vector<std::string>{"window_web_process_ended", "window_reload", "window_web_process_ended",
                                              "window_reload", "window_web_process_ended", "window_hard_reload",
                                              "window_hard_reload"}));
  // The failure record names the address and a reason taken from the failure kind, at level ERROR.
  EXPECT_EQ(log_records(app)[0]["extra"],
            (nlohmann::json{{"event", "window_web_process_ended"}, {"url", url}, {"reason", "process_crashed"}}));
  EXPECT_EQ(log_records(app)[0]["level"], "ERROR");
}

}  // namespace
}  // namespace qv
