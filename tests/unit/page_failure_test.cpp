// The rules behind the failure page: which addresses the window's engine
// refuses, what an engine error means, what the page then says, and the
// address a hard reload loads.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <optional>
#include <string>

#include "framework/page_address.h"
#include "framework/page_failures.h"
#include "shared/main_page.h"
#include "shared/page_failure_texts.h"

namespace qv {
namespace {

using fw::PageFailureKind;

// address_port is checked for every address too: an https address without a port gives none, a
// port above 65535 gives none, and the refused ftp address still reports its port.
TEST(RefusedPageAddress, OnlyHttpAndHttpsOnAPortTheEngineConnectsTo) {
  struct Case {
    const char* uri;
    std::optional<PageFailureKind> refusal;
    std::optional<std::uint16_t> port;
  };
  // The scheme is matched without regard to case; ports 1, 5060, 6000 and 10080 are refused, while
  // 5999, 6001, 7778 and 8080 are not.
  const Case cases[] = {
      {"http://127.0.0.1:7778/?desktop_shell_host=shell", std::nullopt, 7778},
      {"https://127.0.0.1/", std::nullopt, std::nullopt},
      {"HTTP://localhost:8080/a b/路径?q=\"x\"#frag", std::nullopt, 8080},
      {"http://[::1]:5999/", std::nullopt, 5999},
      {"http://127.0.0.1:6001/", std::nullopt, 6001},
      {"http://127.0.0.1:6000/?desktop_shell_host=shell", PageFailureKind::RestrictedPort, 6000},
      {"https://user@[::1]:5060/", PageFailureKind::RestrictedPort, 5060},
      {"http://example.test:10080", PageFailureKind::RestrictedPort, 10080},
      {"http://127.0.0.1:1/", PageFailureKind::RestrictedPort, 1},
      {"file:///etc/hostname?desktop_shell_host=shell", PageFailureKind::UnsupportedAddress, std::nullopt},
      {"javascript:alert(1)", PageFailureKind::UnsupportedAddress, std::nullopt},
      {"quorvale://localhost/index.html", PageFailureKind::UnsupportedAddress, std::nullopt},
      {"ftp://127.0.0.1:2121/", PageFailureKind::UnsupportedAddress, 2121},
      {"/relative/path", PageFailureKind::UnsupportedAddress, std::nullopt},
      {"http:///no-host", PageFailureKind::UnsupportedAddress, std::nullopt},
      {"http://127.0.0.1:70000/", PageFailureKind::UnsupportedAddress, std::nullopt},
      {"", PageFailureKind::UnsupportedAddress, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    const auto refused = fw::refused_page_address(c.uri);
    // Compares only the kind, since cases that are not refused have nothing else to check.
    EXPECT_EQ(refused ? std::optional(refused->kind) : std::nullopt, c.refusal);
    EXPECT_EQ(fw::address_port(c.uri), c.port);
    if (refused) {
      EXPECT_EQ(refused->uri, c.uri);
      // A refusal carries a port only when the port is its reason.
      EXPECT_EQ(refused->port, c.refusal == PageFailureKind::RestrictedPort ? c.port : std::nullopt);
    }
  }
}

// A cancelled load, a policy change and a load the plugin takes over give no failure; other errors
// map to a kind by their domain and code.
TEST(LoadFailure, TellsAFailureFromAPageThatMovedOn) {
  struct Case {
    GQuark domain;
    int code;
    std::optional<PageFailureKind> kind;
  };
  const Case cases[] = {
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, std::nullopt},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE, std::nullopt},
      {WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD, std::nullopt},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT, PageFailureKind::RestrictedPort},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI, PageFailureKind::UnsupportedAddress},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL, PageFailureKind::UnsupportedAddress},
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, PageFailureKind::NetworkError},
      {G_IO_ERROR, G_IO_ERROR_TIMED_OUT, PageFailureKind::NetworkError},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, PageFailureKind::NetworkError},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_TRANSPORT, PageFailureKind::NetworkError},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_MIME_TYPE, PageFailureKind::LoadError},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED, PageFailureKind::LoadError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(g_quark_to_string(c.domain)) + " " + std::to_string(c.code));
    // g_autoptr frees the error at the end of each iteration.
    g_autoptr(GError) error = g_error_new_literal(c.domain, c.code, "engine words");
    const auto failure = fw::load_failure("http://127.0.0.1:4321/x", error);
    ASSERT_EQ(failure.has_value(), c.kind.has_value());
    if (!failure) continue;
    EXPECT_EQ(failure->kind, *c.kind);
    EXPECT_EQ(failure->uri, "http://127.0.0.1:4321/x");
    // The port comes from the address, while the message is the error's own text.
    EXPECT_EQ(failure->port, 4321);
    EXPECT_EQ(failure->message, "engine words");
  }
}

TEST(PageFailureTexts, SayWhatHappenedAndWhatToDo) {
  struct Case {
    fw::PageFailure failure;
    const char* reason;
    std::vector<std::string> in_detail;
  };
  const std::string url = "http://127.0.0.1:7778/?desktop_shell_host=shell";
  // Each case names fragments of the detail text that must appear, such as the port, the address,
  // an environment variable or the engine's message.
  const Case cases[] = {
      {{PageFailureKind::RestrictedPort, "http://127.0.0.1:6000/", 6000, ""},
       "restricted_port",
       {"端口 6000", "QUORVALE_CLIENT_BIND_PORT"}},
      {{PageFailureKind::UnsupportedAddress, "file:///etc/hostname", std::nullopt, ""},
       "unsupported_address",
       {"file:///etc/hostname", "http 或 https"}},
      {{PageFailureKind::NetworkError, url, 7778, "Connection refused"},
       "network_error",
       {url, "无法连接本地运行时", "重新加载界面"}},
      {{PageFailureKind::LoadError, url, 7778, "Bad things"}, "load_error", {url, "Bad things", "重新加载界面"}},
      {{PageFailureKind::ProcessCrashed, url, 7778, ""}, "process_crashed", {"页面进程已意外退出", "重新加载界面"}},
      {{PageFailureKind::ProcessOutOfMemory, url, 7778, ""}, "process_out_of_memory", {"内存", "重新加载界面"}},
      {{PageFailureKind::ProcessTerminated, url, 7778, ""}, "process_terminated", {"页面进程", "重新加载界面"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    // The reason is a fixed string for each kind.
    EXPECT_EQ(page_failure_reason(c.failure.kind), c.reason);
    const PageFailureTexts texts = page_failure_texts(c.failure);
    EXPECT_FALSE(texts.title.empty());
    for (const std::string& text : c.in_detail) EXPECT_NE(texts.detail.find(text), std::string::npos) << text;
  }
}

TEST(WithReloadParameter, SetsTheParameterAsAHardReloadDoes) {
  struct Case {
    const char* url;
    const char* expected;
  };
  // The first _qv_reload is replaced where it stands and later ones are dropped; otherwise the
  // parameter is appended before any fragment, a '?' after '#' stays in the fragment, and
  // _qv_reloaded does not match.
  const Case cases[] = {
      {"http://127.0.0.1:1/", "http://127.0.0.1:1/?_qv_reload=1700000000123"},
      {"http://127.0.0.1:1/?desktop_shell_host=shell",
       "http://127.0.0.1:1/?desktop_shell_host=shell&_qv_reload=1700000000123"},
      {"http://127.0.0.1:1/?_qv_reload=5&a=1", "http://127.0.0.1:1/?_qv_reload=1700000000123&a=1"},
      {"http://127.0.0.1:1/?a=1&_qv_reload=5&_qv_reload=6#top", "http://127.0.0.1:1/?a=1&_qv_reload=1700000000123#top"},
      {"http://127.0.0.1:1/#f?x", "http://127.0.0.1:1/?_qv_reload=1700000000123#f?x"},
      {"http://127.0.0.1:1/?", "http://127.0.0.1:1/?_qv_reload=1700000000123"},
      {"http://127.0.0.1:1/?_qv_reloaded=1", "http://127.0.0.1:1/?_qv_reloaded=1&_qv_reload=1700000000123"},
  };
  // The timestamp is passed in, so every expected address is exact.
  for (const Case& c : cases) EXPECT_EQ(with_reload_parameter(c.url, 1700000000123), c.expected) << c.url;
}

}  // namespace
}  // namespace qv
