#pragma once
// Generated at build time from shell/ and icons/ (see tools/).
#include <array>
#include <cstdint>

#include "framework/asset_table.h"

namespace qv {

// The asset table: "/index.html", Brotli-compressed.
fw::AssetTable embedded_asset_table();

// The 16 x 16 RGBA pixels of the 16-pixel image of icons/icon.ico.
extern const std::array<std::uint8_t, 16 * 16 * 4> kWindowIconRgba;

}  // namespace qv
