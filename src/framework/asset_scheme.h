#pragma once
// The "quorvale" URI scheme that serves the asset table to web views, each
// asset with the MIME type of its extension: quorvale://localhost/index.html
// is the table's "/index.html". The query and fragment are not part of the
// path; any other path fails with not-found.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "framework/asset_table.h"

namespace qv::fw {

inline constexpr const char* kAssetScheme = "quorvale";

// The decompressed asset for a URI of the scheme, or nullopt.
std::optional<std::string> serve_asset(const AssetTable& assets, std::string_view uri);

// The MIME type an asset is served with, by the extension of its path
// ("/index.html" is "text/html"), case aside; application/octet-stream for
// an extension that is not one of a web page's usual files, or none.
const char* asset_mime_type(std::string_view path);

// The web-view address for an application-relative path ("index.html").
std::string asset_url(std::string_view relative_path);

// Registers the scheme on the context; the table lives as long as the context.
void register_asset_scheme(WebKitWebContext* context, std::shared_ptr<const AssetTable> assets);

}  // namespace qv::fw
