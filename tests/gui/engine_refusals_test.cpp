// The window's engine itself against the framework's account of it: the ports
// it refuses to load a page from are exactly those is_restricted_port names
// (checked on each and on the ports beside it), and what it reports for a
// port where nothing listens is a network failure.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "framework/page_address.h"
#include "framework/page_failures.h"

namespace {

using qv::fw::PageFailure;
using qv::fw::PageFailureKind;

// A bound for a loaded two-processor machine, not a figure.
constexpr int kEngineBoundMs = 60000;

struct Load {
  bool finished = false;
  bool committed_blank = false;
  std::optional<PageFailure> failure;
};

struct Engine {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  Load load;
};
Engine engine;

bool run_until(const std::function<bool()>& done, int timeout_ms) {
  const gint64 deadline = g_get_monotonic_time() + gint64{timeout_ms} * 1000;
  const guint tick = g_timeout_add(
      10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  return done();
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  // A refused address: the engine commits an empty page in its place.
  if (event == WEBKIT_LOAD_COMMITTED && g_strcmp0(webkit_web_view_get_uri(view), "about:blank") == 0)
    engine.load.committed_blank = true;
  if (event == WEBKIT_LOAD_FINISHED) engine.load.finished = true;
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
  engine.load.failure = qv::fw::load_failure(uri, error);
  return TRUE;
}

// Loads the address as the window's page; the outcome once the load is over.
Load load(const std::string& uri) {
  engine.load = Load{};
  webkit_web_view_load_uri(engine.view, uri.c_str());
  EXPECT_TRUE(run_until([] { return engine.load.finished; }, kEngineBoundMs)) << "no end of the load of " << uri;
  return engine.load;
}

std::string on_port(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port) + "/"; }

class EngineRefusalsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    engine.view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    g_signal_connect(engine.view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_signal_connect(engine.view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
    engine.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_container_add(GTK_CONTAINER(engine.window), GTK_WIDGET(engine.view));
    gtk_widget_show_all(engine.window);
  }
  static void TearDownTestSuite() {
    if (engine.window != nullptr) gtk_widget_destroy(engine.window);
    engine = Engine{};
  }
};

TEST_F(EngineRefusalsTest, RefusesExactlyTheRestrictedPorts) {
  std::set<std::uint16_t> ports;
  for (unsigned port = 1; port <= 0xFFFF; ++port) {
    if (!qv::fw::is_restricted_port(static_cast<std::uint16_t>(port))) continue;
    for (unsigned near : {port - 1, port, port + 1})
      if (near >= 1 && near <= 0xFFFF) ports.insert(static_cast<std::uint16_t>(near));
  }
  ASSERT_GT(ports.size(), 100u);
  for (std::uint16_t port : ports) {
    const Load outcome = load(on_port(port));
    EXPECT_EQ(outcome.committed_blank, qv::fw::is_restricted_port(port)) << "port " << port;
  }
}

TEST_F(EngineRefusalsTest, APortWithoutAListenerIsANetworkFailure) {
  // Bound but not listening: every connection to it is refused.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t size = sizeof address;
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size), 0);
  const std::uint16_t port = ntohs(address.sin_port);

  const Load outcome = load(on_port(port));
  close(fd);
  ASSERT_TRUE(outcome.failure.has_value());
  EXPECT_EQ(outcome.failure->kind, PageFailureKind::NetworkError) << outcome.failure->message;
  EXPECT_EQ(outcome.failure->uri, on_port(port));
  EXPECT_EQ(outcome.failure->port, port);
}

}  // namespace
