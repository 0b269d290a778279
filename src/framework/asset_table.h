#pragma once
// The embedded assets served to the web view: Brotli-compressed bytes keyed by
// a path that begins with "/". The bytes live in the program's constant data.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::fw {

struct AssetTable {
  std::map<std::string, std::span<const std::uint8_t>, std::less<>> assets;
  std::vector<std::string> global_csp_hashes;  // empty
  std::map<std::string, std::vector<std::string>> page_csp_hashes;  // empty

  // The compressed bytes of the asset at `path`, or nullopt.
  std::optional<std::span<const std::uint8_t>> get(std::string_view path) const;
};

// Decompresses a Brotli stream; nullopt when the stream is damaged.
std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> compressed);

}  // namespace qv::fw
