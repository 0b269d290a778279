// The loading page in the real engine: served from the embedded asset table
// through the quorvale scheme into a WebKitWebView, then driven by synthetic
// key events and clicks, and read back by script.
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "context/embedded_assets.h"
#include "framework/asset_scheme.h"
#include "framework/engine_settings.h"
#include "support/text_shape.h"

namespace {

// The address SetUp loads before every case. The key cases take any other href() as a sign that
// something navigated.
constexpr const char* kPageUrl = "quorvale://localhost/index.html";

// The one web view of the test program, with its load events counted.
struct Engine {
  // The toplevel that holds the view. TearDownTestSuite destroys it, which takes the view with it.
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // Counts WEBKIT_LOAD_STARTED events. A case compares it before and after a press, so a
  // navigation that has begun but not finished still shows.
  int loads_started = 0;
  // Grows over the whole suite. Waits therefore compare against a snapshot taken just before,
  // never against a fixed count.
  int loads_finished = 0;
  // Filled by on_load_failed as "uri: message". load() clears it before loading and requires it to
  // be empty afterwards.
  std::string load_error;
};
// One global because both signal handlers are connected with null user data, and every test shares
// the one view. TearDownTestSuite resets it to a default Engine.
Engine engine;

// Ignores the redirect and committed events, so one navigation adds exactly one to each counter.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_STARTED) ++engine.loads_started;
  if (event == WEBKIT_LOAD_FINISHED) ++engine.loads_finished;
}

// FALSE leaves WebKit's own failure handling in place. WebKit still emits WEBKIT_LOAD_FINISHED
// after this signal, so load()'s wait ends and the error text is checked there.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
  engine.load_error = std::string(uri) + ": " + error->message;
  return FALSE;
}

// Runs the main loop until `done` holds or `timeout_ms` passes; a ticking
// source keeps the loop from blocking past the deadline.
bool run_until(const std::function<bool()>& done, int timeout_ms) {
  // g_get_monotonic_time counts microseconds, so the milliseconds are scaled by 1000. For example,
  // 60000 ms puts the deadline 60,000,000 µs ahead.
  const gint64 deadline = g_get_monotonic_time() + gint64{timeout_ms} * 1000;
  // A blocking g_main_context_iteration returns only after some source dispatches. This no-op 10
  // ms timer wakes the loop at least that often, so the deadline is checked even when the engine
  // is silent.
  const guint tick = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
  // Removed so the no-op timer does not keep waking later waits.
  g_source_remove(tick);
  // Asked once more, so a condition that became true on the last iteration still counts.
  return done();
}

// How long a wait for the engine (a load, a script's answer) may take before
// the case fails: a bound for a loaded two-processor machine, where the web
// process can wait many seconds for a processor, not a figure.
constexpr int kEngineBoundMs = 60000;

// The condition never holds, so this always pumps the loop for the full `ms` and lets late events,
// such as a delayed navigation, run.
void settle(int ms) {
  run_until([] { return false; }, ms);
}

// Evaluates `script` in the page; its value as text, or "ERROR: …".
std::string eval(const std::string& script) {
  // The completion callback reaches this through the user-data pointer and sets `done` last, after
  // `text` is filled.
  struct Result {
    bool done = false;
    std::string text;
  } result;
  // A length of -1 means the script is NUL-terminated. The three nullptrs are the world name,
  // source URI and cancellable.
  webkit_web_view_evaluate_javascript(
      engine.view, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* async, gpointer data) {
        auto& r = *static_cast<Result*>(data);
        GError* error = nullptr;
        // Gives a new reference to the value, or null with `error` set. A script that throws takes
        // the error path.
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), async, &error);
        if (value == nullptr) {
          r.text = std::string("ERROR: ") + error->message;
          g_error_free(error);
        } else {
          // Converts as JavaScript's String() would, so undefined reads as "undefined". g_autofree
          // releases the C string after it is copied into r.text.
          g_autofree char* text = jsc_value_to_string(value);
          r.text = text;
          g_object_unref(value);
        }
        r.done = true;
      },
      &result);
  // A timeout comes back as text, like a script error, so a caller's comparison fails with a
  // readable message.
  if (!run_until([&] { return result.done; }, kEngineBoundMs)) return "ERROR: script timed out";
  return result.text;
}

// Read through script, so it includes the query and fragment exactly as the page sees them.
std::string href() { return eval("location.href"); }

// The ASSERTs below return only from load(), not from the calling test. A failed load still lets
// the caller carry on and report further failures.
void load(const std::string& uri) {
  // Snapshotted before the load starts, so a finish from an earlier load cannot end this wait.
  const int before = engine.loads_finished;
  engine.load_error.clear();
  webkit_web_view_load_uri(engine.view, uri.c_str());
  ASSERT_TRUE(run_until([&] { return engine.loads_finished > before; }, kEngineBoundMs)) << "no load of " << uri;
  ASSERT_EQ(engine.load_error, "");
  // Confirms the view really ended on the requested address rather than staying on the previous
  // page.
  ASSERT_EQ(href(), uri);
}

// Marks the current document, so that a reload shows as the mark's absence.
void mark_document() { ASSERT_EQ(eval("window.__qvMarker = 'kept'"), "kept"); }
// String() turns a missing property into "undefined". A freshly loaded document therefore reads
// false, and only the exact text "kept" counts as marked.
bool document_is_marked() { return eval("String(window.__qvMarker)") == "kept"; }

// All tests share one window and view made once for the suite. Each test starts from a fresh load.
class LoadingPageTest : public ::testing::Test {
 protected:
  // Runs once before the first test. Every step must finish before SetUp's first load.
  static void SetUpTestSuite() {
    // Without a display gtk_init_check fails. The ASSERT then stops the suite setup, and the cases
    // are reported as failures.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    // g_autoptr drops this function's reference at scope end. The view keeps its own through the
    // construct-time "web-context" property.
    g_autoptr(WebKitWebContext) context = webkit_web_context_new();
    // Registered before any view loads, so the very first request for the quorvale scheme already
    // finds its handler.
    qv::fw::register_asset_scheme(context, std::make_shared<const qv::fw::AssetTable>(qv::embedded_asset_table()));
    // Built with g_object_new because the web context can only be given at construction.
    engine.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    // Applied before the first load, so every page in the suite runs under the same settings.
    qv::fw::apply_engine_settings(webkit_web_view_get_settings(engine.view));
    // Connected before SetUp's first load, so that load is counted too.
    g_signal_connect(engine.view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_signal_connect(engine.view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
    // The size of the window "main", so the page lays out as it does there.
    engine.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // The page's layout depends on the view's size. The computed-style facts in Look are read at
    // this size.
    gtk_window_set_default_size(GTK_WINDOW(engine.window), 1360, 920);
    gtk_container_add(GTK_CONTAINER(engine.window), GTK_WIDGET(engine.view));
    // Shows the window and its children, so the view is realized and lays the page out.
    gtk_widget_show_all(engine.window);
  }
  static void TearDownTestSuite() {
    // Destroying the toplevel also destroys the view inside it.
    if (engine.window != nullptr) gtk_widget_destroy(engine.window);
    // Clears the pointers and counters, so nothing dangling survives the suite.
    engine = Engine{};
  }
  // A fresh document for each test. Marks, helpers such as window.describe, and the error class
  // from one test never carry into the next.
  void SetUp() override { load(kPageUrl); }
};

// A key press as the page sees it. Besides the page's own listener, the
// dispatch script adds a later capture listener on the document and a
// bubbling one on the window: a swallowed press reaches neither.
struct KeyPress {
  // Only a label for SCOPED_TRACE and failure messages. The page never sees it.
  const char* name;
  // The KeyboardEvent key value, case included. The table uses both "R" and "r" to cover either
  // spelling of the same key.
  const char* key;
  // Initialized by position in the order ctrl, shift, alt, meta. For example, {"Meta+R", "r",
  // false, false, false, true} sets only meta.
  bool ctrl = false, shift = false, alt = false, meta = false;
};

struct DispatchOutcome {
  // The event's defaultPrevented after dispatch returns.
  bool prevented;
  // How many of the two added listeners ran. 2 means the press propagated normally; 0 means the
  // page stopped it before the document's capture listener.
  int later_listeners;
};

// The event is dispatched on document.body and is untrusted, so the engine takes no default action
// for it. Any effect comes from the page's own handler. Both added listeners are removed again
// before the script returns.
DispatchOutcome dispatch(const KeyPress& press) {
  // Turns each modifier into a JavaScript literal for the event's init dictionary.
  const auto flag = [](bool on) { return on ? "true" : "false"; };
  const std::string script =
      std::string("(() => { window.__qvLater = 0; const later = () => { window.__qvLater += 1; };"
                  " document.addEventListener('keydown', later, true); window.addEventListener('keydown', later);"
                  " const event = new KeyboardEvent('keydown', {key: '") +
      press.key + "', ctrlKey: " + flag(press.ctrl) + ", shiftKey: " + flag(press.shift) +
      ", altKey: " + flag(press.alt) + ", metaKey: " + flag(press.meta) +
      ", bubbles: true, cancelable: true}); document.body.dispatchEvent(event);"
      " document.removeEventListener('keydown', later, true); window.removeEventListener('keydown', later);"
      " return (event.defaultPrevented ? 'prevented' : 'open') + ':' + window.__qvLater; })()";
  // The script answers "prevented:N" or "open:N". For example, "prevented:0" gives {true, 0}.
  const std::string outcome = eval(script);
  EXPECT_TRUE(outcome.starts_with("prevented:") || outcome.starts_with("open:")) << outcome;
  // The count is the text after the first colon. On an "ERROR: ..." answer atoi reads 0, and the
  // EXPECT above has already reported the text.
  return {outcome.starts_with("prevented:"), std::atoi(outcome.substr(outcome.find(':') + 1).c_str())};
}

// kSoftReload keeps the address and kHardReload adds a _qv_reload stamp. Both navigate. kSwallowed
// is prevented without navigating, and kLeftAlone is neither prevented nor stopped.
enum class Effect { kSoftReload, kHardReload, kSwallowed, kLeftAlone };

struct KeyCase {
  KeyPress press;
  Effect effect;
};

// Modifiers change the outcome for R but not for F5. Ctrl+Shift+Alt+F5 still reloads, while
// Ctrl+Alt+R and Ctrl+Shift+Alt+R are left alone. A Shift chord expects a hard reload whether the
// key reads "R" or "r".
const KeyCase kKeyCases[] = {
    {{"Ctrl+R", "r", true}, Effect::kSoftReload},
    {{"Meta+R", "r", false, false, false, true}, Effect::kSoftReload},
    {{"F5", "F5"}, Effect::kSoftReload},
    {{"Shift+F5", "F5", false, true}, Effect::kSoftReload},
    {{"Ctrl+F5", "F5", true}, Effect::kSoftReload},
    {{"Ctrl+Shift+Alt+F5", "F5", true, true, true}, Effect::kSoftReload},
    {{"Ctrl+Shift+R", "R", true, true}, Effect::kHardReload},
    {{"Ctrl+Shift+R (lower-case key)", "r", true, true}, Effect::kHardReload},
    {{"Meta+Shift+R", "R", false, true, false, true}, Effect::kHardReload},
    {{"F12", "F12"}, Effect::kSwallowed},
    {{"Shift+F12", "F12", false, true}, Effect::kSwallowed},
    {{"Ctrl+Shift+I", "I", true, true}, Effect::kSwallowed},
    {{"Ctrl+Shift+J", "J", true, true}, Effect::kSwallowed},
    {{"Ctrl+Shift+C", "C", true, true}, Effect::kSwallowed},
    {{"Ctrl+Alt+I", "i", true, false, true}, Effect::kSwallowed},
    {{"Ctrl+Alt+J", "j", true, false, true}, Effect::kSwallowed},
    {{"Ctrl+Alt+C", "c", true, false, true}, Effect::kSwallowed},
    {{"Ctrl+Shift+Alt+I", "I", true, true, true}, Effect::kSwallowed},
    {{"Meta+Shift+I", "I", false, true, false, true}, Effect::kSwallowed},
    {{"Meta+Shift+J", "J", false, true, false, true}, Effect::kSwallowed},
    {{"Meta+Shift+C", "C", false, true, false, true}, Effect::kSwallowed},
    {{"Meta+Alt+I", "i", false, false, true, true}, Effect::kSwallowed},
    {{"Meta+Alt+J", "j", false, false, true, true}, Effect::kSwallowed},
    {{"Meta+Alt+C", "c", false, false, true, true}, Effect::kSwallowed},
    {{"Ctrl+Alt+R", "r", true, false, true}, Effect::kLeftAlone},
    {{"Ctrl+Shift+Alt+R", "R", true, true, true}, Effect::kLeftAlone},
    {{"R", "r"}, Effect::kLeftAlone},
    {{"Shift+R", "R", false, true}, Effect::kLeftAlone},
    {{"Alt+R", "r", false, false, true}, Effect::kLeftAlone},
    {{"Ctrl+I", "i", true}, Effect::kLeftAlone},
    {{"Shift+I", "I", false, true}, Effect::kLeftAlone},
    {{"Alt+J", "j", false, false, true}, Effect::kLeftAlone},
    {{"Ctrl+Shift+K", "K", true, true}, Effect::kLeftAlone},
    {{"F11", "F11"}, Effect::kLeftAlone},
    {{"no key name", ""}, Effect::kLeftAlone},
};

// The presses that must not navigate are watched over one window at the end
// rather than a window each: a navigation that any of them starts, at once or
// up to 250 ms later, still shows there, as it would in its own window.
TEST_F(LoadingPageTest, KeyPresses) {
  // The first pass runs only the reloading presses, each on a freshly marked document. The second
  // runs every other press on one shared document.
  for (const bool navigating : {true, false}) {
    // The first pass can end on a stamped hard-reload address, so the plain page is loaded again
    // first.
    if (href() != kPageUrl) load(kPageUrl);
    mark_document();
    // The baseline for the whole non-navigating pass, checked after settle().
    const int quiet_started = engine.loads_started;
    for (const auto& c : kKeyCases) {
      const bool reloads = c.effect == Effect::kSoftReload || c.effect == Effect::kHardReload;
      if (reloads != navigating) continue;
      SCOPED_TRACE(c.press.name);
      if (reloads) {
        // A hard reload just before this case leaves a ?_qv_reload address. Each reloading case
        // starts again from the plain page with a new mark.
        if (href() != kPageUrl) load(kPageUrl);
        mark_document();
      }
      const int started = engine.loads_started;
      const int finished = engine.loads_finished;
      // Compared after the reload: a reload must not add a history entry.
      const std::string history_length = eval("String(history.length)");
      // Taken from the page's clock, the same clock that writes the stamp. The stamp must fall
      // between this reading and one taken after the reload.
      const std::uint64_t before_ms = std::stoull(eval("String(Date.now())"));

      const DispatchOutcome outcome = dispatch(c.press);
      // Reloads count as swallowed too. The page prevents their default and stops them before the
      // added listeners.
      const bool swallowed = c.effect != Effect::kLeftAlone;
      EXPECT_EQ(outcome.prevented, swallowed);
      EXPECT_EQ(outcome.later_listeners, swallowed ? 0 : 2);

      if (reloads) {
        // Waits for the reload to finish, not just start, so the mark check below reads the new
        // document.
        ASSERT_TRUE(run_until([&] { return engine.loads_finished > finished; }, kEngineBoundMs)) << "no reload";
        EXPECT_FALSE(document_is_marked());
        EXPECT_EQ(eval("String(history.length)"), history_length) << "a reload adds no history entry";
        if (c.effect == Effect::kSoftReload) {
          EXPECT_EQ(href(), kPageUrl);
        } else {
          const std::string url = href();
          // The captured {n} piece, at(0), is the stamp. The rest of the address must match
          // exactly.
          const auto stamp_text = qv::test::match_shape(url, "quorvale://localhost/index.html?_qv_reload={n}");
          ASSERT_TRUE(stamp_text) << url;
          const std::uint64_t stamp = std::stoull(stamp_text->at(0));
          // For example, with before_ms = 1700000000000, the stamp must be at least that and at
          // most the page's clock read just below.
          EXPECT_GE(stamp, before_ms);
          EXPECT_LE(stamp, std::stoull(eval("String(Date.now())")));
        }
      } else {
        // Checked at once after the press. A later start is caught by the settle() check after the
        // pass.
        EXPECT_EQ(engine.loads_started, started) << "something navigated";
        EXPECT_TRUE(document_is_marked());
        EXPECT_EQ(href(), kPageUrl);
      }
    }
    if (!navigating) {
      // settle() always runs the full 250 ms, so a delayed navigation from any press in this pass
      // starts within it and is counted against quiet_started.
      settle(250);
      EXPECT_EQ(engine.loads_started, quiet_started) << "a press left alone or swallowed navigated";
      EXPECT_TRUE(document_is_marked());
      EXPECT_EQ(href(), kPageUrl);
    }
  }
}

TEST_F(LoadingPageTest, HardReloadReplacesAnEarlierStampAndASoftReloadKeepsIt) {
  // An old stamp sits between two other parameters, ahead of a fragment.
  load(std::string(kPageUrl) + "?a=1&_qv_reload=5&b=two#part");
  const int finished = engine.loads_finished;
  dispatch({"Ctrl+Shift+R", "R", true, true});
  ASSERT_TRUE(run_until([&] { return engine.loads_finished > finished; }, kEngineBoundMs));
  const std::string stamped = href();
  // a=1 must stay before the stamp and b=two after it, with the fragment kept. The new stamp takes
  // the old one's place rather than being appended.
  const auto stamp = qv::test::match_shape(stamped, "quorvale://localhost/index.html?a=1&_qv_reload={n}&b=two#part");
  ASSERT_TRUE(stamp) << stamped;
  // Matching the shape alone would also accept the old 5 being kept.
  EXPECT_NE(stamp->at(0), "5");
  // Exactly one _qv_reload parameter, so the old one was not left beside the new.
  EXPECT_EQ(eval("new URL(location.href).searchParams.getAll('_qv_reload').length"), "1");

  // A soft reload afterwards keeps the stamped address as it is.
  mark_document();
  const int reloaded = engine.loads_finished;
  dispatch({"F5", "F5"});
  ASSERT_TRUE(run_until([&] { return engine.loads_finished > reloaded; }, kEngineBoundMs));
  EXPECT_FALSE(document_is_marked());
  // A soft reload reloads the stamped address unchanged rather than stamping it again.
  EXPECT_EQ(href(), stamped);
}

TEST_F(LoadingPageTest, ReloadButtonReloadsInPlace) {
  mark_document();
  const int finished = engine.loads_finished;
  // click() runs the button's handler synchronously. If the button were missing, the script would
  // throw, and eval would return an ERROR text instead of "clicked".
  EXPECT_EQ(eval("document.getElementById('shell-reload-btn').click(); 'clicked'"), "clicked");
  ASSERT_TRUE(run_until([&] { return engine.loads_finished > finished; }, kEngineBoundMs));
  EXPECT_FALSE(document_is_marked());
  EXPECT_EQ(href(), kPageUrl);
}

// Each row: a script over the page and the text it must give.
struct PageFact {
  // Evaluated by eval, so its value is compared as text.
  const char* script;
  const char* expected;
};

// EXPECT lets every row run after a mismatch, and each failure prints the script that caused it.
void expect_facts(std::initializer_list<PageFact> facts) {
  for (const auto& fact : facts) EXPECT_EQ(eval(fact.script), fact.expected) << fact.script;
}

// window.describe joins tag name, id, class and text with '|'. An element without an id gives an
// empty field, as in "DIV||shell-brand-badge|…". The trailing 'ok' confirms the definition ran.
constexpr const char* kDescribe =
    "window.describe = (selector) => { const e = document.querySelector(selector);"
    " return e ? [e.tagName, e.id, e.className, e.textContent].join('|') : 'missing'; }; 'ok'";

// The helper is defined again in each test because SetUp's reload drops window.describe.
TEST_F(LoadingPageTest, DocumentAndTexts) {
  ASSERT_EQ(eval(kDescribe), "ok");
  expect_facts({
      {"document.documentElement.lang", "zh-CN"},
      {"document.characterSet", "UTF-8"},
      {"document.title", "Quorvale"},
      {"document.querySelector('meta[name=viewport]').content", "width=device-width, initial-scale=1"},
      {"document.getElementById('shell-loading').tagName + '|' + document.getElementById('shell-loading').className",
       "MAIN|shell-loading"},
      {"Array.from(document.getElementById('shell-loading').children).map((e) => e.id || e.className).join(',')",
       "shell-reload-btn,shell-brand,shell-status,startup-detail,shell-tip"},
      {"describe('#shell-reload-btn')", "BUTTON|shell-reload-btn|shell-reload-btn|重新加载"},
      {"document.getElementById('shell-reload-btn').type + '|' + document.getElementById('shell-reload-btn').title",
       "button|重新加载界面"},
      {"describe('.shell-brand > .shell-brand-badge')", "DIV||shell-brand-badge|✦"},
      {"describe('.shell-brand > div:not([class]) > h1.shell-brand-title')", "H1||shell-brand-title|Quorvale"},
      {"describe('.shell-brand > div:not([class]) > p.shell-brand-subtitle')",
       "P||shell-brand-subtitle|正在为你准备工作台与设备连接。"},
      {"describe('.shell-status > .shell-spinner')", "SPAN||shell-spinner|"},
      {"document.querySelector('.shell-spinner').getAttribute('aria-hidden')", "true"},
      {"describe('.shell-status > #startup-status')", "SPAN|startup-status||正在启动 Quorvale…"},
      {"describe('#startup-detail')", "P|startup-detail|shell-detail|准备完成后会自动进入主界面。"},
      {"describe('.shell-tip')", "DIV||shell-tip|如果等待时间较长，可查看日志后重试，或先退出再重新打开应用。"},
      {"document.body.lastElementChild.tagName", "SCRIPT"},
      {"typeof buildReloadUrl + '|' + typeof reloadShell", "function|function"},
      {"typeof window.__qvDesktopReload + '|' + typeof window.__qvDesktopHardReload", "undefined|undefined"},
      {"String(performance.getEntriesByType('resource').length)", "0"},
  });
}

// The current address's query and fragment must survive, with the stamp added.
TEST_F(LoadingPageTest, BuildReloadUrlStampsTheCurrentAddress) {
  load(std::string(kPageUrl) + "?x=1#f");
  const std::string url = eval("buildReloadUrl()");
  // Builds a pattern of thirteen {d} pieces, one for each digit of Date.now().
  std::string milliseconds;  // Date.now() has 13 digits until the year 2286
  for (int digit = 0; digit < 13; ++digit) milliseconds += "{d}";
  // The stamp follows the existing x=1 and comes before the fragment #f.
  EXPECT_TRUE(qv::test::has_shape(url, "quorvale://localhost/index.html?x=1&_qv_reload=" + milliseconds + "#f")) << url;
}

// Computed values are normalized: colors come back as rgb()/rgba(). Custom properties keep their
// written text, so '--bg' reads "#07101f" while body color reads "rgb(239, 245, 255)".
constexpr const char* kStyle =
    "window.style = (selector, property) => getComputedStyle(document.querySelector(selector))"
    ".getPropertyValue(property).trim(); 'ok'";

// Each value is read at the view's 1360 x 920 size, in a fresh document from SetUp.
TEST_F(LoadingPageTest, Look) {
  ASSERT_EQ(eval(kStyle), "ok");
  expect_facts({
      {"style(':root', 'color-scheme')", "dark"},
      {"style(':root', '--bg')", "#07101f"},
      {"style(':root', '--panel')", "rgba(11, 22, 42, 0.88)"},
      {"style(':root', '--border')", "rgba(109, 170, 255, 0.26)"},
      {"style(':root', '--text')", "#eff5ff"},
      {"style(':root', '--muted')", "rgba(223, 233, 255, 0.72)"},
      {"style(':root', '--accent')", "#5ba7ff"},
      {"style('body', 'margin-top') + ' ' + style('body', 'display')", "0px grid"},
      {"style('body', 'font-family')", "Metropolis, \"Segoe UI\", Arial, sans-serif"},
      {"style('body', 'color')", "rgb(239, 245, 255)"},
      {"style('.shell-loading', 'width')", "520px"},
      {"style('.shell-loading', 'box-sizing') + ' ' + style('.shell-loading', 'position')", "border-box relative"},
      {"['top', 'right', 'bottom', 'left'].map((s) => style('.shell-loading', 'padding-' + s)).join(' ')",
       "28px 28px 24px 28px"},
      {"style('.shell-loading', 'border-top-left-radius')", "24px"},
      {"style('.shell-loading', 'background-color')", "rgba(11, 22, 42, 0.88)"},
      {"style('.shell-reload-btn', 'position') + ' ' + style('.shell-reload-btn', 'top') + ' ' +"
       " style('.shell-reload-btn', 'right')",
       "absolute 18px 18px"},
      {"style('.shell-reload-btn', 'min-width') + ' ' + style('.shell-reload-btn', 'height')", "96px 38px"},
      {"style('.shell-reload-btn', 'font-size') + ' ' + style('.shell-reload-btn', 'cursor')", "13px pointer"},
      {"style('.shell-reload-btn', 'transition-duration')", "0.18s"},
      {"style('.shell-brand-badge', 'width') + ' ' + style('.shell-brand-badge', 'height') + ' ' +"
       " style('.shell-brand-badge', 'border-top-left-radius')",
       "54px 54px 18px"},
      {"style('.shell-brand-title', 'font-size') + ' ' + style('.shell-brand-title', 'font-weight')", "24px 700"},
      {"style('.shell-status', 'font-size') + ' ' + style('.shell-status', 'font-weight')", "15px 600"},
      {"style('.shell-spinner', 'width') + ' ' + style('.shell-spinner', 'height')", "18px 18px"},
      {"style('.shell-spinner', 'border-top-color')", "rgb(91, 167, 255)"},
      {"style('.shell-spinner', 'border-right-color')", "rgba(255, 255, 255, 0.16)"},
      {"style('.shell-spinner', 'animation-name') + ' ' + style('.shell-spinner', 'animation-duration') + ' ' +"
       " style('.shell-spinner', 'animation-timing-function') + ' ' +"
       " style('.shell-spinner', 'animation-iteration-count')",
       "spin 0.85s linear infinite"},
      {"style('.shell-detail', 'font-size') + ' ' +"
       " (parseFloat(style('.shell-detail', 'line-height')) / 13).toFixed(2)",
       "13px 1.60"},
      {"style('.shell-tip', 'font-size') + ' ' + style('.shell-tip', 'border-top-color')",
       "12px rgba(255, 255, 255, 0.08)"},
  });
}

// Records a set of values, applies the shell's error change, checks what must change, then checks
// that the recorded values did not.
TEST_F(LoadingPageTest, ErrorStateChangesOnlyTheSpinnerAndTheShellTexts) {
  ASSERT_EQ(eval(kStyle), "ok");
  ASSERT_EQ(eval(kDescribe), "ok");
  // Scripts whose answers must read the same before and after the error class is added.
  const char* unchanged[] = {
      "describe('.shell-brand-subtitle')", "describe('.shell-tip')", "describe('#shell-reload-btn')",
      "describe('.shell-brand-badge')", "style('.shell-loading', 'background-color')",
      "style('#startup-status', 'color')", "style('.shell-spinner', 'border-right-color')",
  };
  std::vector<std::string> before;
  // Recorded in the normal state, index for index with `unchanged`.
  for (const char* script : unchanged) before.push_back(eval(script));

  // What the shell's error script does to the page.
  ASSERT_EQ(eval("document.getElementById('shell-loading').classList.add('shell-error');"
                 " document.getElementById('startup-status').textContent = 'title';"
                 " document.getElementById('startup-detail').textContent = 'detail'; 'ok'"),
            "ok");
  // The error class changes the spinner's color and animation. The animation's timing function is
  // not part of this check.
  expect_facts({
      {"style('.shell-spinner', 'border-top-color')", "rgb(255, 108, 122)"},
      {"style('.shell-spinner', 'animation-name') + ' ' + style('.shell-spinner', 'animation-duration') + ' ' +"
       " style('.shell-spinner', 'animation-iteration-count')",
       "spin 1.4s infinite"},
      {"document.getElementById('startup-status').textContent", "title"},
      {"document.getElementById('startup-detail').textContent", "detail"},
  });
  // Pairs unchanged[i] with before[i]. Any difference names the script that changed.
  for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(eval(unchanged[i]), before[i]) << unchanged[i];
}

}  // namespace
