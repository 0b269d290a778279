// The compiled-in application context: its fixed values, the window icon
// pixels against the icon file, the embedded loading page against shell/.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "context/app_context.h"
#include "context/embedded_assets.h"
#include "framework/asset_scheme.h"
#include "support/little_endian.h"

namespace {

using qv::test::little_endian;

// QV_SOURCE_DIR is a compile-time macro for the source tree. Binary mode keeps CRLF line ends. A
// missing file records a failure and yields an empty string.
std::string read_source_file(const std::string& relative) {
  std::ifstream in(std::string(QV_SOURCE_DIR) + "/" + relative, std::ios::binary);
  EXPECT_TRUE(in) << relative;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}


// The 16 x 16 image of icons/icon.ico, decoded by gdk-pixbuf (a decoder of
// its own, not the generator's) to straight RGBA rows.
std::vector<std::uint8_t> sixteen_pixel_icon_rgba() {
  // An ICO file has a 6-byte header with the image count at offset 4 (2 bytes). Then come 16-byte
  // entries from offset 6.
  const std::string ico = read_source_file("icons/icon.ico");
  std::optional<std::string> png;
  for (std::uint32_t i = 0; i < little_endian(ico, 4, 2); ++i) {
    // Entry i starts at 6 + 16 * i. For example, the second entry starts at byte 22.
    const std::size_t entry = 6 + 16 * i;
    // Byte 0 of an entry is the image width and byte 1 is its height.
    if (little_endian(ico, entry, 1) == 16 && little_endian(ico, entry + 1, 1) == 16) {
      // The data size is at entry + 8 and its file offset at entry + 12, both 4 bytes. A later 16
      // x 16 entry would replace an earlier one.
      png = ico.substr(little_endian(ico, entry + 12, 4), little_endian(ico, entry + 8, 4));
    }
  }
  if (!png) {
    ADD_FAILURE() << "icon.ico has no 16 x 16 image";
    return {};
  }
  // A PNG-only loader, so the 16 x 16 entry must be stored as PNG for the decode to succeed.
  g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  EXPECT_TRUE(gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(), nullptr));
  EXPECT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
  // Owned by the loader and released with it by g_autoptr, so it is not unreferenced here.
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  if (pixbuf == nullptr) return {};
  EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), 16);
  EXPECT_EQ(gdk_pixbuf_get_height(pixbuf), 16);
  // With alpha each pixel is 4 bytes, which the row copy below assumes.
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf));
  std::vector<std::uint8_t> rgba;
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  for (int y = 0; y < 16; ++y) {
    // The rowstride may include padding, so each row is copied on its own and only its first 64
    // bytes are taken. 16 rows give 1024 bytes.
    const guchar* row = pixels + y * gdk_pixbuf_get_rowstride(pixbuf);
    rgba.insert(rgba.end(), row, row + 16 * 4);
  }
  return rgba;
}

class AppContextTest : public ::testing::Test {
 protected:
  // Built once for the suite from the embedded table. The optional lets the context be built here
  // and dropped in TearDownTestSuite.
  static void SetUpTestSuite() { context_.emplace(qv::build_app_context(qv::embedded_asset_table())); }
  static void TearDownTestSuite() { context_.reset(); }
  static const qv::fw::AppContext& context() { return *context_; }

 private:
  // Static so all tests read the same context. Empty outside the suite's lifetime.
  static inline std::optional<qv::fw::AppContext> context_;
};

TEST_F(AppContextTest, SettingsCarryTheIdentity) {
  const auto& settings = context().settings;
  EXPECT_EQ(settings.product_name, "Quorvale");
  EXPECT_EQ(settings.version, "0.1.0-alpha");
  EXPECT_EQ(settings.identifier, "com.quorvale.client.desktop");
  EXPECT_EQ(settings.identifier, qv::kAppIdentifier);
  EXPECT_EQ(settings.frontend_dir, "../shell");
  // A vector comparison, so both order and count must match.
  EXPECT_EQ(settings.bundle_icons, (std::vector<std::string>{"icons/icon.ico", "icons/icon.icns", "../icons/icon.png"}));
  EXPECT_FALSE(settings.content_security_policy.has_value());
}

TEST_F(AppContextTest, PackageVersionIsTheParsedConfiguredVersion) {
  const auto& package = context().package;
  EXPECT_EQ(package.name, "Quorvale");
  EXPECT_EQ(package.version.major, 0u);
  EXPECT_EQ(package.version.minor, 1u);
  EXPECT_EQ(package.version.patch, 0u);
  EXPECT_EQ(package.version.pre_release, "alpha");
  EXPECT_EQ(package.version.build, "");
  // The text form names the unpacking folder of the packaged runtime.
  EXPECT_EQ(package.version.text(), "0.1.0-alpha");
  EXPECT_EQ(package.authors, "Quorvale");
  EXPECT_EQ(package.description, "Quorvale Desktop Shell for the localhost web client");
  EXPECT_EQ(package.package_name, "quorvale-client-desktop-shell");
}

TEST_F(AppContextTest, MainWindowSettings) {
  // Exactly one window. The tests after this read front() as window "main".
  ASSERT_EQ(context().settings.windows.size(), 1u);
  const auto& w = context().settings.windows.front();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.label, qv::kMainWindowLabel);
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Quorvale");
  EXPECT_EQ(w.width, 1360);
  EXPECT_EQ(w.height, 920);
  EXPECT_EQ(w.min_width, 1120);
  EXPECT_EQ(w.min_height, 760);
  // Absent optionals: no maximum size and no fixed position.
  EXPECT_FALSE(w.max_width || w.max_height || w.x || w.y);
  EXPECT_TRUE(w.center && w.create && w.visible && w.focus && w.focusable);
  EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable);
  EXPECT_TRUE(w.decorations && w.shadow && w.drag_drop_enabled && w.allow_link_preview);
  EXPECT_FALSE(w.transparent || w.fullscreen || w.maximized);
  EXPECT_FALSE(w.always_on_top || w.always_on_bottom || w.skip_taskbar || w.visible_on_all_workspaces ||
               w.content_protected);
  EXPECT_FALSE(w.zoom_hotkeys_enabled || w.incognito || w.javascript_disabled || w.browser_extensions_enabled ||
               w.hidden_title || w.accept_first_mouse || w.disable_input_accessory_view);
}

TEST_F(AppContextTest, WindowIconIsTheSixteenPixelImageOfTheIconFile) {
  ASSERT_TRUE(context().window_icon.has_value());
  const auto& icon = *context().window_icon;
  EXPECT_EQ(icon.width, 16u);
  EXPECT_EQ(icon.height, 16u);
  // Referred to, not copied.
  EXPECT_EQ(icon.rgba.data(), qv::kWindowIconRgba.data());
  // 16 x 16 pixels at 4 bytes each is 1024.
  ASSERT_EQ(icon.rgba.size(), 1024u);
  const auto expected = sixteen_pixel_icon_rgba();
  EXPECT_EQ(std::vector<std::uint8_t>(icon.rgba.begin(), icon.rgba.end()), expected);
  // A blank icon would pass a comparison against a blank decode; the badge
  // has both transparent corners and opaque middle pixels.
  EXPECT_EQ(icon.rgba[3], 0);
  // (8 * 16 + 8) * 4 + 3 = 543 is the alpha byte of the pixel at row 8, column 8.
  EXPECT_EQ(icon.rgba[(8 * 16 + 8) * 4 + 3], 255);
}

TEST_F(AppContextTest, PermissionManifestsAndNoGrants) {
  // The counts sum to 318: 28 + 8 + 10 + 44 + 16 + 2 + 22 + 36 + 152. "core" itself holds no
  // permissions, only sets.
  const std::vector<std::pair<std::string, std::size_t>> expected = {
      {"core", 0},         {"core:app", 28},   {"core:event", 8},      {"core:image", 10},    {"core:menu", 44},
      {"core:path", 16},   {"core:resources", 2}, {"core:tray", 22}, {"core:webview", 36}, {"core:window", 152},
  };
  const auto& manifests = context().permission_manifests;
  ASSERT_EQ(manifests.size(), expected.size());
  std::size_t total = 0;
  for (const auto& [id, count] : expected) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(manifests.contains(id));
    const auto& manifest = manifests.at(id);
    EXPECT_EQ(manifest.permissions.size(), count);
    EXPECT_TRUE(manifest.permission_sets.contains("default"));
    for (const auto& permission : manifest.permissions) {
      EXPECT_TRUE(permission.starts_with("allow-") || permission.starts_with("deny-")) << permission;
    }
    total += manifest.permissions.size();
  }
  // Also catches a manifest whose count drifted in a way that the per-id checks and the sizes
  // could not all catch together.
  EXPECT_EQ(total, 318u);
  // Order matters: the vector must list the nine default sets in exactly this order.
  EXPECT_EQ(manifests.at("core").permission_sets.at("default"),
            (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                      "core:webview:default", "core:app:default", "core:image:default",
                                      "core:resources:default", "core:menu:default", "core:tray:default"}));
  EXPECT_TRUE(context().resolved_grants.empty());
}

TEST_F(AppContextTest, AssetTableHoldsOnlyTheLoadingPage) {
  const auto& assets = context().assets;
  ASSERT_EQ(assets.assets.size(), 1u);
  ASSERT_TRUE(assets.assets.contains("/index.html"));
  EXPECT_TRUE(assets.global_csp_hashes.empty());
  EXPECT_TRUE(assets.page_csp_hashes.empty());
  // Moved in: the span still points at the program's constant data.
  EXPECT_EQ(assets.get("/index.html")->data(), qv::embedded_asset_table().get("/index.html")->data());
  // Near misses: the root, no leading slash, another extension, other case, another file. Lookup
  // is by exact key.
  for (const char* other : {"/", "index.html", "/index.htm", "/Index.html", "/favicon.ico"}) {
    EXPECT_FALSE(assets.get(other).has_value()) << other;
  }
  // The table holds the page brotli-compressed. Decompressing must reproduce the source file byte
  // for byte.
  const auto page = qv::fw::brotli_decompress(*assets.get("/index.html"));
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(*page, read_source_file("shell/index.html"));
}

TEST_F(AppContextTest, SchemeServesThePageForItsPathOnly) {
  const std::string page = read_source_file("shell/index.html");
  struct Case {
    const char* uri;
    bool served;
  };
  // A query or fragment is ignored, but the path must be exactly /index.html.
  const Case cases[] = {
      {"quorvale://localhost/index.html", true},
      {"quorvale://localhost/index.html?_qv_reload=1734275000123", true},
      {"quorvale://localhost/index.html?a=1&_qv_reload=5#top", true},
      {"quorvale://localhost/index.html#top", true},
      {"quorvale://localhost/", false},
      {"quorvale://localhost/other.html", false},
      {"quorvale://localhost/index.html/extra", false},
      {"quorvale://localhost/?_qv_reload=1", false},
  };
  for (const auto& c : cases) {
    const auto served = qv::fw::serve_asset(context().assets, c.uri);
    EXPECT_EQ(served.has_value(), c.served) << c.uri;
    // Compares the body only where a page was both expected and served. A wrong serve is already
    // reported above.
    if (served && c.served) {
      EXPECT_EQ(*served, page) << c.uri;
    }
  }
  // The window's relative url maps to the scheme address that the GUI test loads.
  EXPECT_EQ(qv::fw::asset_url(context().settings.windows.front().url), "quorvale://localhost/index.html");
}

// The page file itself: the encoding and line ends the asset table is built
// from, and no reference to anything outside the page.
TEST(LoadingPageFile, IsSelfContainedUtf8WithCrlfLineEnds) {
  const std::string page = read_source_file("shell/index.html");
  ASSERT_FALSE(page.empty());
  EXPECT_TRUE(g_utf8_validate(page.data(), static_cast<gssize>(page.size()), nullptr));
  // Rejects a UTF-8 byte order mark at the start.
  EXPECT_FALSE(page.starts_with("\xEF\xBB\xBF"));
  // Every LF must follow a CR, and every CR must precede an LF. For example, "a\r\nb" passes, but
  // "a\nb" fails at byte 1.
  for (std::size_t i = 0; i < page.size(); ++i) {
    if (page[i] == '\n') {
      ASSERT_TRUE(i > 0 && page[i - 1] == '\r') << "bare line feed at byte " << i;
    }
    if (page[i] == '\r') {
      ASSERT_TRUE(i + 1 < page.size() && page[i + 1] == '\n') << "bare carriage return at byte " << i;
    }
  }
  EXPECT_TRUE(page.ends_with("</html>\r\n"));
  // Addresses (absolute or protocol-relative) and every element or rule that
  // would fetch something.
  for (const char* outside : {"http:", "https:", "\"//", "'//", "<link", "@import", "url(", " src=", "<img", "<iframe"}) {
    // A plain substring search, so each pattern is refused anywhere, including in text and
    // comments.
    EXPECT_EQ(page.find(outside), std::string::npos) << outside;
  }
}

}  // namespace
