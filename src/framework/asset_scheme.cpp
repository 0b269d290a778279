/*
 * Serves the embedded asset table to WebKit under the asset scheme. register_asset_scheme hands
 * WebKit a heap-held shared pointer to the table; for each request handle_request turns the URI
 * into its decoded path, looks the path up, Brotli-decompresses the stored bytes and answers with
 * them and a MIME type chosen by extension, or with a not-found error. asset_url builds addresses
 * in the form this handler accepts.
 */
#include "framework/asset_scheme.h"

#include <gio/gio.h>

#include "framework/gobject_ptr.h"

namespace qv::fw {
namespace {

struct GUriDeleter {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};

// The decoded path of a URI of the scheme ("/index.html"), or nullopt.
std::optional<std::string> asset_path(std::string_view uri) {
  std::string text(uri);
  // Decodes %-escapes in the path; the query and the fragment stay apart.
  std::unique_ptr<GUri, GUriDeleter> parsed(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr));
  if (!parsed) return std::nullopt;
  // The scheme is compared without regard to case; any other scheme yields nullopt.
  if (g_ascii_strcasecmp(g_uri_get_scheme(parsed.get()), kAssetScheme) != 0) return std::nullopt;
  const char* path = g_uri_get_path(parsed.get());
  if (path == nullptr) return std::nullopt;
  return std::string(path);
}

struct MimeType {
  std::string_view extension;  // lower case, without the dot
  const char* type;
};

// The types of what a web page is made of; anything else is served as bytes.
constexpr MimeType kMimeTypes[] = {
    {"html", "text/html"},       {"htm", "text/html"},           {"css", "text/css"},
    {"js", "text/javascript"},   {"mjs", "text/javascript"},     {"json", "application/json"},
    {"map", "application/json"}, {"txt", "text/plain"},          {"svg", "image/svg+xml"},
    {"png", "image/png"},        {"jpg", "image/jpeg"},          {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},        {"webp", "image/webp"},         {"ico", "image/vnd.microsoft.icon"},
    {"woff", "font/woff"},       {"woff2", "font/woff2"},        {"ttf", "font/ttf"},
    {"otf", "font/otf"},         {"wasm", "application/wasm"},
};
constexpr const char* kBytesMimeType = "application/octet-stream";

void handle_request(WebKitURISchemeRequest* request, gpointer user_data) {
  // user_data is the boxed shared pointer made by register_asset_scheme; it stays valid until
  // WebKit calls the destroy function given there.
  const auto& assets = *static_cast<const std::shared_ptr<const AssetTable>*>(user_data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<std::string> body = serve_asset(*assets, uri);
  // An unparsable URI, a missing asset and a nullopt from decompression all get the same not-found
  // error.
  if (!body) {
    GErrorPtr error(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no asset at %s", uri));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  const gssize length = static_cast<gssize>(body->size());
  // The stream must own its bytes: WebKit reads it after this call returns.
  GBytesPtr bytes(g_bytes_new(body->data(), body->size()));
  auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  // The path is parsed a second time for its extension; it parsed before, so the empty fallback is
  // not reached here.
  webkit_uri_scheme_request_finish(request, stream.get(), length, asset_mime_type(asset_path(uri).value_or("")));
}

}  // namespace

std::optional<std::string> serve_asset(const AssetTable& assets, std::string_view uri) {
  const auto path = asset_path(uri);
  if (!path) return std::nullopt;
  auto compressed = assets.get(*path);
  if (!compressed) return std::nullopt;
  return brotli_decompress(*compressed);
}

const char* asset_mime_type(std::string_view path) {
  // "/css/app.CSS" gives name "app.CSS" and extension "CSS", which matches "css" without regard to
  // case; "/.hidden" has its dot at 0 and "/a/b" has none, so both get the bytes type.
  const std::string_view name = path.substr(path.rfind('/') + 1);  // npos + 1 is 0
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return kBytesMimeType;  // none, or a dot-file
  const std::string_view extension = name.substr(dot + 1);
  for (const MimeType& known : kMimeTypes) {
    // The size check comes first because the compare covers only extension.size() characters:
    // without it "js" would match "json".
    if (known.extension.size() == extension.size() &&
        g_ascii_strncasecmp(known.extension.data(), extension.data(), extension.size()) == 0)
      return known.type;
  }
  return kBytesMimeType;
}

std::string asset_url(std::string_view relative_path) {
  while (!relative_path.empty() && relative_path.front() == '/') relative_path.remove_prefix(1);
  return std::string(kAssetScheme) + "://localhost/" + std::string(relative_path);
}

void register_asset_scheme(WebKitWebContext* context, std::shared_ptr<const AssetTable> assets) {
  // WebKit keeps only a raw pointer, so the shared pointer is boxed on the heap and released to
  // it; the destroy function re-wraps the box to delete it, which drops this reference to the
  // table.
  auto boxed = std::make_unique<std::shared_ptr<const AssetTable>>(std::move(assets));
  webkit_web_context_register_uri_scheme(context, kAssetScheme, handle_request, boxed.release(), [](gpointer data) {
    std::unique_ptr<std::shared_ptr<const AssetTable>>(static_cast<std::shared_ptr<const AssetTable>*>(data));
  });
}

}  // namespace qv::fw
