#include "runtime/runtime_urls.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using qv::add_shell_host_query;
using qv::normalize_local_url;

// The port is written in plain decimal with no range check, so 0 and 65535, the ends of the port
// range, come out as they are.
TEST(DefaultRuntimeUrl, CarriesThePortAndTheShellHostParameter) {
  EXPECT_EQ(qv::default_runtime_url(7778), "http://127.0.0.1:7778/?desktop_shell_host=shell");
  EXPECT_EQ(qv::default_runtime_url(0), "http://127.0.0.1:0/?desktop_shell_host=shell");
  EXPECT_EQ(qv::default_runtime_url(65535), "http://127.0.0.1:65535/?desktop_shell_host=shell");
}

TEST(NormalizeLocalUrl, TrimsRewritesLoopbackHostsAndAddsTheParameter) {
  struct Case {
    std::string url;
    std::string normalized;
  };
  const Case cases[] = {
      // blank: the default URL for the port
      {"", "http://127.0.0.1:7778/?desktop_shell_host=shell"},
      {" \t\r\n\xC2\xA0\xE3\x80\x80", "http://127.0.0.1:7778/?desktop_shell_host=shell"},
      // trimmed at both ends (a CR LF from a file included)
      {"  http://127.0.0.1:9000/app\r\n", "http://127.0.0.1:9000/app?desktop_shell_host=shell"},
      {"\xE3\x80\x80http://a/\xC2\xA0", "http://a/?desktop_shell_host=shell"},
      // the three loopback forms, followed by ":" or "/"
      {"http://localhost:9000/x", "http://127.0.0.1:9000/x?desktop_shell_host=shell"},
      {"http://localhost/x", "http://127.0.0.1/x?desktop_shell_host=shell"},
      {"http://0.0.0.0:9000/", "http://127.0.0.1:9000/?desktop_shell_host=shell"},
      {"https://0.0.0.0/x", "https://127.0.0.1/x?desktop_shell_host=shell"},
      {"http://[::1]:9000/", "http://127.0.0.1:9000/?desktop_shell_host=shell"},
      {"http://[::1]/", "http://127.0.0.1/?desktop_shell_host=shell"},
      // not followed by ":" or "/": unchanged
      {"http://localhost", "http://localhost?desktop_shell_host=shell"},
      {"http://localhost?a=1", "http://localhost?a=1&desktop_shell_host=shell"},
      {"http://0.0.0.0#top", "http://0.0.0.0#top?desktop_shell_host=shell"},
      {"http://[::1]", "http://[::1]?desktop_shell_host=shell"},
      // case-sensitive, and longer names are other hosts
      {"http://LOCALHOST:9000/", "http://LOCALHOST:9000/?desktop_shell_host=shell"},
      {"http://localhost.example:9000/", "http://localhost.example:9000/?desktop_shell_host=shell"},
      {"http://localhostx/", "http://localhostx/?desktop_shell_host=shell"},
      {"http://my.localhost:1/", "http://my.localhost:1/?desktop_shell_host=shell"},
      {"http://127.0.0.2:1/", "http://127.0.0.2:1/?desktop_shell_host=shell"},
      // every occurrence, anywhere in the text
      {"http://localhost:1/?next=http://localhost:2/cb",
       "http://127.0.0.1:1/?next=http://127.0.0.1:2/cb&desktop_shell_host=shell"},
      {"http://0.0.0.0:1/#ws://[::1]:2/", "http://127.0.0.1:1/#ws://127.0.0.1:2/?desktop_shell_host=shell"},
      // an existing parameter is not added twice
      {"http://localhost:1/?desktop_shell_host=other", "http://127.0.0.1:1/?desktop_shell_host=other"},
  };
  // Every case uses port 7778, which only the blank inputs show.
  for (const auto& c : cases)
    EXPECT_EQ(normalize_local_url(c.url, 7778), c.normalized) << testing::PrintToString(c.url);
  // The port only matters for a blank address.
  EXPECT_EQ(normalize_local_url("http://a/", 1), "http://a/?desktop_shell_host=shell");
  // A single space trims to nothing, so port 0 is used as given and gives ":0".
  EXPECT_EQ(normalize_local_url(" ", 0), "http://127.0.0.1:0/?desktop_shell_host=shell");
}

// The separator is "&" when a "?" appears anywhere in the text, even inside a fragment, and "?"
// otherwise. The check for an existing parameter is a plain substring search for
// "desktop_shell_host=", so a match in the path, in the fragment or at the end of a longer name
// suppresses the append.
TEST(AddShellHostQuery, AppendsTheParameterUnlessItIsThere) {
  struct Case {
    std::string url;
    std::string with_query;
  };
  const Case cases[] = {
      {"http://127.0.0.1:7778/", "http://127.0.0.1:7778/?desktop_shell_host=shell"},
      {"http://127.0.0.1:7778/?a=1", "http://127.0.0.1:7778/?a=1&desktop_shell_host=shell"},
      {"http://h/?", "http://h/?&desktop_shell_host=shell"},
      {"http://h/#frag", "http://h/#frag?desktop_shell_host=shell"},      // after a fragment
      {"http://h/#frag?x", "http://h/#frag?x&desktop_shell_host=shell"},  // any "?" counts
      {"http://h/?desktop_shell_host=shell", "http://h/?desktop_shell_host=shell"},
      {"http://h/?desktop_shell_host=", "http://h/?desktop_shell_host="},
      {"http://h/desktop_shell_host=/x", "http://h/desktop_shell_host=/x"},          // in the path
      {"http://h/#desktop_shell_host=1", "http://h/#desktop_shell_host=1"},          // in the fragment
      {"http://h/?my_desktop_shell_host=1", "http://h/?my_desktop_shell_host=1"},    // tail of a longer name
      {"http://h/?desktop_shell_host", "http://h/?desktop_shell_host&desktop_shell_host=shell"},  // no "="
      {"", "?desktop_shell_host=shell"},
  };
  // An empty URL holds no "?", so the result is the parameter alone with a leading "?".
  for (const auto& c : cases) EXPECT_EQ(add_shell_host_query(c.url), c.with_query) << c.url;
}

}  // namespace
