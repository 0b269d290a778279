// Semantic versions and Brotli-compressed assets as the framework reads them.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "framework/asset_scheme.h"
#include "framework/asset_table.h"
#include "framework/semver.h"

namespace {

using qv::fw::SemVer;

// Each case also checks that text() writes back the exact input. For example,
// "10.20.30-rc.1+build.5" splits into 10, 20, 30, pre-release "rc.1" and build "build.5". The last
// case is the largest 64-bit major.
TEST(SemVer, ParsesValidVersionsAndWritesThemBack) {
  struct Case {
    const char* text;
    std::uint64_t major, minor, patch;
    const char* pre;
    const char* build;
  };
  const Case cases[] = {
      {"0.1.0-alpha", 0, 1, 0, "alpha", ""},
      {"1.2.3", 1, 2, 3, "", ""},
      {"10.20.30-rc.1+build.5", 10, 20, 30, "rc.1", "build.5"},
      {"1.0.0-alpha-beta.0.x-y", 1, 0, 0, "alpha-beta.0.x-y", ""},
      {"1.0.0+001.sha-5114f85", 1, 0, 0, "", "001.sha-5114f85"},
      {"18446744073709551615.0.0", 18446744073709551615ull, 0, 0, "", ""},
  };
  for (const auto& c : cases) {
    auto version = SemVer::parse(c.text);
    ASSERT_TRUE(version.has_value()) << c.text << ": " << version.error();
    EXPECT_EQ(version->major, c.major) << c.text;
    EXPECT_EQ(version->minor, c.minor) << c.text;
    EXPECT_EQ(version->patch, c.patch) << c.text;
    EXPECT_EQ(version->pre_release, c.pre) << c.text;
    EXPECT_EQ(version->build, c.build) << c.text;
    EXPECT_EQ(version->text(), c.text);
  }
}

TEST(SemVer, RefusesInvalidVersions) {
  // Refused: fewer or more than three numbers, a leading zero in a number or in a numeric
  // pre-release part, a prefix or surrounding spaces, an empty pre-release or build, empty or
  // underscored identifiers, a second '+', a non-number, and a major one past the 64-bit maximum.
  // A build part such as "001.sha-5114f85" may keep its leading zeros.
  for (const char* text : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "v1.2.3", "1.2.3-",
                           "1.2.3+", "1.2.3-01", "1.2.3-a..b", "1.2.3-a_b", "1.2.3+a+b", " 1.2.3", "1.2.3 ",
                           "-1.2.3", "1.2.x", "18446744073709551616.0.0"}) {
    EXPECT_FALSE(SemVer::parse(text).has_value()) << '"' << text << '"';
  }
}

// Compresses at quality 5 into a buffer of the encoder's worst-case size, then shrinks it to the
// size the encoder reports. It uses EXPECT rather than ASSERT because fatal assertions need a void
// function.
std::vector<std::uint8_t> compress(const std::string& text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()));
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

TEST(BrotliDecompress, RoundTripsAndRefusesDamagedStreams) {
  std::string large;
  // 4000 CRLF-ended lines with multi-byte UTF-8 text; the empty string is the other extreme.
  for (int i = 0; i < 4000; ++i) large += "line " + std::to_string(i) + " 正在启动\r\n";
  for (const std::string& text : {std::string(), std::string("<p>x</p>"), large}) {
    auto packed = compress(text);
    EXPECT_EQ(qv::fw::brotli_decompress(packed), text) << text.size();
  }
  auto packed = compress(large);
  // Half a stream: decoding must report that the input ended early rather than return partial
  // text.
  std::vector<std::uint8_t> truncated(packed.begin(), packed.begin() + packed.size() / 2);
  EXPECT_FALSE(qv::fw::brotli_decompress(truncated).has_value());
  std::vector<std::uint8_t> trailing = packed;
  // A whole stream with one byte after its end is refused too: the input must end where the stream
  // does.
  trailing.push_back(0);
  EXPECT_FALSE(qv::fw::brotli_decompress(trailing).has_value());
  const std::vector<std::uint8_t> garbage = {0xff, 0xff, 0xff, 0xff, 0x00, 0x12};
  EXPECT_FALSE(qv::fw::brotli_decompress(garbage).has_value());
}

TEST(ServeAsset, LooksUpTheDecodedPathOfOurSchemeOnly) {
  const std::string page = "<!doctype html><title>t</title>";
  const auto packed = compress(page);
  const auto spaced = compress("spaced");
  qv::fw::AssetTable table;
  table.assets.emplace("/index.html", packed);
  table.assets.emplace("/a b.html", spaced);
  // Only the first three bytes of a valid stream, so the lookup succeeds but decoding fails and
  // nothing is served.
  table.assets.emplace("/broken.html", std::span<const std::uint8_t>(packed.data(), 3));

  struct Case {
    const char* uri;
    std::optional<std::string> body;
  };
  // The scheme matches regardless of case, the query and fragment are dropped, and percent escapes
  // are decoded before lookup ("%20" finds "/a b.html"). A decoded NUL, the bare root, other
  // schemes and non-URIs give nothing.
  const Case cases[] = {
      {"quorvale://localhost/index.html", page},
      {"QUORVALE://localhost/index.html", page},
      {"quorvale://localhost/index.html?_qv_reload=1#x", page},
      {"quorvale://localhost/%69ndex.html", page},
      {"quorvale://localhost/a%20b.html", "spaced"},
      {"quorvale://localhost/index.html%00.png", std::nullopt},
      {"quorvale://localhost/broken.html", std::nullopt},
      {"quorvale://localhost/", std::nullopt},
      {"http://localhost/index.html", std::nullopt},
      {"file:///index.html", std::nullopt},
      {"not a uri", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(qv::fw::serve_asset(table, c.uri), c.body) << c.uri;
}

TEST(AssetMimeType, FollowsTheExtensionOfTheFileName) {
  struct Case {
    const char* path;
    const char* type;
  };
  // Only the last extension counts, compared without regard to case. So ".tar.gz" is unknown, a
  // dot in a folder name is ignored, and a name that is all extension or ends in a dot gets the
  // default type.
  const Case cases[] = {
      {"/index.html", "text/html"},
      {"/INDEX.HTML", "text/html"},
      {"/css/site.css", "text/css"},
      {"/app.js", "text/javascript"},
      {"/data.json", "application/json"},
      {"/logo.svg", "image/svg+xml"},
      {"/icon.png", "image/png"},
      {"/fonts/ui.woff2", "font/woff2"},
      {"/archive.tar.gz", "application/octet-stream"},
      {"/v1.0/README", "application/octet-stream"},
      {"/.html", "application/octet-stream"},
      {"/page.", "application/octet-stream"},
      {"/", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_STREQ(qv::fw::asset_mime_type(c.path), c.type) << c.path;
}

TEST(AssetUrl, NamesTheAssetOnTheLocalHost) {
  // A leading slash on the asset path is optional and never doubled.
  EXPECT_EQ(qv::fw::asset_url("index.html"), "quorvale://localhost/index.html");
  EXPECT_EQ(qv::fw::asset_url("/index.html"), "quorvale://localhost/index.html");
  EXPECT_EQ(qv::fw::asset_url("sub/page.html"), "quorvale://localhost/sub/page.html");
}

}  // namespace
