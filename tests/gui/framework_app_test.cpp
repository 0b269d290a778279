// The GTK application's life: set-up, run events, exit codes, close
// requests, window requests from other threads. Each case runs the
// application in a child process, because a run ends its process.
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/app_config.h"
#include "framework/app_core.h"
#include "framework/builder.h"
#include "framework/main_thread.h"

namespace {

using namespace qv::fw;

// Brotli-compresses a tiny HTML page once, as the single asset the test window loads.
const std::vector<std::uint8_t>& page() {
  static const std::vector<std::uint8_t> packed = [] {
    const std::string html = "<!doctype html><title>t</title><p>page</p>";
    // The worst-case size for this input, shrunk to the real size once compressed.
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(html.size()));
    std::size_t size = out.size();
    // Quality 5 with the default window in text mode; the compressed size is written back into
    // size.
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, html.size(),
                          reinterpret_cast<const std::uint8_t*>(html.data()), &size, out.data());
    out.resize(size);
    return out;
  }();
  return packed;
}

AppContext test_context() {
  AppContext context;
  context.settings.product_name = "Framework Test";
  // The pid in the identifier gives each test process its own identifier.
  context.settings.identifier = "com.quorvale.test.framework" + std::to_string(getpid());
  WindowSettings window;
  window.label = "main";
  window.url = "index.html";
  window.title = "Framework Test";
  context.settings.windows.push_back(window);
  context.assets.assets.emplace("/index.html", page());
  return context;
}

// A line-per-event journal the child writes to and the parent reads.
struct Outcome {
  // Stays -1 when the pipes could not be made or the child did not exit normally, e.g. when a
  // signal killed it.
  int status = -1;
  std::string journal;
  std::string stderr_text;
};

// Runs body in a forked child, with its stderr redirected into one pipe and the write end of a
// second pipe handed to it as the journal; the parent collects both texts and the exit status.
Outcome run_in_child(const std::function<void(int journal_fd)>& body) {
  int journal[2], errors[2];
  if (pipe(journal) != 0 || pipe(errors) != 0) return {};
  pid_t child = fork();
  if (child == 0) {
    close(journal[0]);
    close(errors[0]);
    dup2(errors[1], STDERR_FILENO);
    body(journal[1]);
    // Reached only if body returns; 99 marks that in the status.
    _exit(99);  // run() never returns
  }
  // The parent drops its write ends, so each read sees EOF once the child has closed them or
  // exited.
  close(journal[1]);
  close(errors[1]);
  auto drain = [](int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    return text;
  };
  Outcome outcome;
  // Read before waitpid, so a child blocked writing to a full pipe can still go on and finish.
  outcome.journal = drain(journal[0]);
  outcome.stderr_text = drain(errors[0]);
  int status = 0;
  waitpid(child, &status, 0);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

// The line and its newline go out in a single write; (void)! discards the result without an
// unused-result warning.
void note(int fd, const std::string& line) {
  std::string text = line + "\n";
  (void)!write(fd, text.data(), text.size());
}

RunEventHandler journal_run_events(int fd) {
  // Logs each run event kind, with the exit code for both exit events.
  return [fd](const AppHandle&, const RunEvent& event) {
    switch (event.kind) {
      case RunEventKind::Ready: note(fd, "ready"); break;
      case RunEventKind::ExitRequested: note(fd, "exit_requested " + std::to_string(event.exit_code)); break;
      case RunEventKind::Exit: note(fd, "exit " + std::to_string(event.exit_code)); break;
    }
  };
}

TEST(FrameworkApp, RequestsFromAnotherThreadReachTheWindowAndExitEndsWithItsCode) {
  Outcome outcome = run_in_child([](int fd) {
    Builder builder;
    // A single-instance plugin whose callback does nothing, so the build runs with a plugin
    // present.
    builder.plugin(SingleInstancePlugin{[](const AppHandle&, std::vector<std::string>, std::string) {}});
    builder.setup([fd](App& app) -> std::expected<void, std::string> {
      AppHandle handle = app.handle();
      // Noted from setup, before Ready: the main window exists already, and an unknown label finds
      // nothing.
      note(fd, handle.get_webview_window("main") ? "setup with window" : "setup without window");
      note(fd, handle.get_webview_window("other") ? "other found" : "no other");
      return {};
    });
    auto app = std::move(builder).build(test_context());
    if (!app) {
      note(fd, "build failed: " + app.error());
      _exit(98);
    }
    auto journal = journal_run_events(fd);
    std::move(*app).run([fd, journal](const AppHandle& handle, const RunEvent& event) {
      journal(handle, event);
      if (event.kind != RunEventKind::Ready) return;
      // The requests come from a detached thread that is not the main one, so each must be handed
      // over to the main thread.
      std::thread([handle, fd] {
        auto visible = [fd](const char* when) {
          run_on_main_thread([fd, when] {
            GList* toplevels = gtk_window_list_toplevels();
            int shown = 0;
            for (GList* item = toplevels; item; item = item->next)
              if (GTK_IS_WINDOW(item->data) && gtk_window_get_window_type(GTK_WINDOW(item->data)) == GTK_WINDOW_TOPLEVEL &&
                  gtk_widget_get_visible(GTK_WIDGET(item->data)))
                ++shown;
            g_list_free(toplevels);
            note(fd, std::string(when) + ": " + std::to_string(shown) + " shown");
          });
        };
        auto window = handle.get_webview_window("main");
        // && short-circuits, so after one failed request the rest are skipped and ok stays false.
        bool ok = window && window->hide();
        // Queued on the main thread behind the hide, so a count of 0 shows that the hide had
        // already run.
        visible("after hide");
        ok = ok && window->eval("document.title = 'x'") && window->show() && window->unminimize() &&
             window->set_focus();
        // Counted after show, unminimize and focus: exactly one top-level window is expected to be
        // visible.
        visible("after show");
        // Noted by the main thread too, so that the journal's order is the
        // order in which the main thread ran what this thread queued.
        run_on_main_thread([fd, ok] { note(fd, ok ? "requests handed over" : "a request failed"); });
        // Queued after the requests above, so it runs after them.
        handle.exit(7);
      }).detach();
    });
  });
  // 7 comes from handle.exit(7), passed through as the process status.
  EXPECT_EQ(outcome.status, 7) << outcome.stderr_text;
  EXPECT_EQ(outcome.journal,
            "setup with window\nno other\nready\nafter hide: 0 shown\nafter show: 1 shown\nrequests handed over\n"
            "exit_requested 7\nexit 7\n")
      << outcome.stderr_text;
}

TEST(FrameworkApp, SetupErrorEndsWithStatusOneAndItsMessage) {
  Outcome outcome = run_in_child([](int fd) {
    Builder builder;
    // The error comes from setup after build has succeeded, so it is run() that fails.
    builder.setup([](App&) -> std::expected<void, std::string> { return std::unexpected("tray build failed: boom"); });
    auto app = std::move(builder).build(test_context());
    if (!app) _exit(98);
    std::move(*app).run(journal_run_events(fd));
  });
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.stderr_text.find("tray build failed: boom"), std::string::npos) << outcome.stderr_text;
  EXPECT_EQ(outcome.journal, "");  // no run event at all, Exit included
}

TEST(FrameworkApp, PreventedCloseKeepsTheWindowAndAnAllowedOneEndsTheApplication) {
  Outcome outcome = run_in_child([](int fd) {
    Builder builder;
    // Shared, so that every copy of the handler counts the same closes.
    auto closes = std::make_shared<int>(0);
    builder.on_window_event([fd, closes](const WebviewWindow& window, const WindowEvent& event) {
      if (event.kind() == WindowEventKind::CloseRequested) {
        // Only the first close is prevented; every later one is allowed.
        if ((*closes)++ == 0) {
          event.prevent_close();
          note(fd, "close prevented");
        } else {
          note(fd, "close allowed");
        }
      } else if (event.kind() == WindowEventKind::Destroyed) {
        // By the time Destroyed is reported, the window is no longer found by its label.
        note(fd, std::string("destroyed, still found: ") +
                     (window.app_handle().get_webview_window("main") ? "yes" : "no"));
      }
    });
    builder.setup([fd](App&) -> std::expected<void, std::string> {
      // Two close requests as a window manager sends them.
      g_idle_add_once(
          [](gpointer) {
            GList* toplevels = gtk_window_list_toplevels();
            // Both rounds run in one idle callback: the first is prevented, and the second closes
            // the window, which ends the application with status 0.
            for (GList* item = toplevels; item; item = item->next) gtk_window_close(GTK_WINDOW(item->data));
            for (GList* item = toplevels; item; item = item->next) gtk_window_close(GTK_WINDOW(item->data));
            g_list_free(toplevels);
          },
          nullptr);
      return {};
    });
    auto app = std::move(builder).build(test_context());
    if (!app) _exit(98);
    std::move(*app).run(journal_run_events(fd));
  });
  EXPECT_EQ(outcome.status, 0) << outcome.stderr_text;
  EXPECT_EQ(outcome.journal,
            "ready\nclose prevented\nclose allowed\ndestroyed, still found: no\nexit_requested 0\nexit 0\n")
      << outcome.stderr_text;
}

// Loops that run inside the event loop's dispatch, as the engine's print
// dialog runs one. An exit request reaches the main thread from another
// thread, as a signal or a tray click comes in while such a loop runs. A
// child that is still held after alarm() ends with no status.
void run_nested_loop_case(int fd, int code, std::function<void(AppHandle, std::function<void()> request_exit)> nest) {
  // SIGALRM's default action kills a stuck child, which run_in_child then reports as status -1.
  alarm(20);
  Builder builder;
  auto app = std::move(builder).build(test_context());
  if (!app) _exit(98);
  auto journal = journal_run_events(fd);
  std::move(*app).run([journal, nest, code](const AppHandle& handle, const RunEvent& event) {
    journal(handle, event);
    if (event.kind != RunEventKind::Ready) return;
    // Queued from another thread, so that the loop starts inside a dispatch
    // of the event loop.
    std::thread([handle, nest, code] {
      run_on_main_thread([handle, nest, code] {
        // request_exit starts yet another thread to call exit, so the request arrives from off the
        // main thread while nest's loop runs.
        nest(handle, [handle, code] { std::thread([handle, code] { handle.exit(code); }).detach(); });
      });
    }).detach();
  });
}

TEST(FrameworkApp, ExitRequestAnswersARunningDialogWithCancel) {
  Outcome outcome = run_in_child([](int fd) {
    run_nested_loop_case(fd, 5, [fd](AppHandle, std::function<void()> request_exit) {
      GtkWidget* dialog = gtk_dialog_new();
      gtk_dialog_add_button(GTK_DIALOG(dialog), "OK", GTK_RESPONSE_OK);
      // The map signal fires once the dialog is shown inside gtk_dialog_run and then asks for
      // exit; &request_exit stays valid because gtk_dialog_run blocks within this call.
      g_signal_connect_swapped(dialog, "map", G_CALLBACK(+[](std::function<void()>* request) { (*request)(); }),
                               &request_exit);
      note(fd, "dialog up");
      // The expected answer is GTK_RESPONSE_CANCEL, given by the exit request and not by a button
      // press.
      const int response = gtk_dialog_run(GTK_DIALOG(dialog));
      note(fd, "dialog returned " + std::to_string(response));
      gtk_widget_destroy(dialog);
    });
  });
  EXPECT_EQ(outcome.status, 5) << outcome.stderr_text;
  EXPECT_EQ(outcome.journal, "ready\ndialog up\nexit_requested 5\ndialog returned " +
                                 std::to_string(GTK_RESPONSE_CANCEL) + "\nexit 5\n")
      << outcome.stderr_text;
}

TEST(FrameworkApp, ExitRequestEndsTheApplicationInsideALoopThatNeverReturns) {
  Outcome outcome = run_in_child([](int fd) {
    run_nested_loop_case(fd, 6, [fd](AppHandle, std::function<void()> request_exit) {
      std::unique_ptr<GMainLoop, decltype(&g_main_loop_unref)> nested(g_main_loop_new(nullptr, FALSE), &g_main_loop_unref);
      note(fd, "nested loop runs");
      // Asked before the loop starts; the loop is never quit, so "nested loop returned" must not
      // appear and the process ends inside it.
      request_exit();
      g_main_loop_run(nested.get());
      note(fd, "nested loop returned");
    });
  });
  EXPECT_EQ(outcome.status, 6) << outcome.stderr_text;
  EXPECT_EQ(outcome.journal, "ready\nnested loop runs\nexit_requested 6\nexit 6\n") << outcome.stderr_text;
}

TEST(FrameworkApp, DetachedApplicationHasNoWindowsAndRecordsExit) {
  // A handle with no GTK run behind it: it has no windows, and exit only records its code.
  AppHandle handle = AppHandle::detached(test_context());
  EXPECT_FALSE(handle.get_webview_window("main").has_value());
  // A window built by label on a detached handle answers every request with an empty result.
  WebviewWindow window(handle, "main");
  EXPECT_FALSE(window.show().has_value());
  EXPECT_FALSE(window.eval("1").has_value());
  handle.exit(3);  // must not end the test process
  EXPECT_EQ(handle.core()->detached_exit_code, 3);
  // The identifier comes unchanged from the context's settings.
  EXPECT_EQ(handle.identifier(), test_context().settings.identifier);
}

}  // namespace
