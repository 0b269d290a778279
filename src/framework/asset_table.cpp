/*
 * Finds an asset's compressed bytes by path and turns a Brotli stream back into its text. The
 * map's transparent comparator lets get look up a string_view without building a string.
 * brotli_decompress gives the decoder all input at once and drains its output through a 16 KiB
 * stack buffer, appending each chunk until the stream ends.
 */
#include "framework/asset_table.h"

#include <brotli/decode.h>

#include <memory>

namespace qv::fw {

std::optional<std::span<const std::uint8_t>> AssetTable::get(std::string_view path) const {
  auto it = assets.find(path);
  if (it == assets.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> compressed) {
  struct StateDeleter {
    void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
  };
  std::unique_ptr<BrotliDecoderState, StateDeleter> state(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return std::nullopt;

  std::string out;
  const std::uint8_t* next_in = compressed.data();
  std::size_t available_in = compressed.size();
  std::uint8_t buffer[16 * 1024];
  while (true) {
    std::uint8_t* next_out = buffer;
    std::size_t available_out = sizeof buffer;
    BrotliDecoderResult result =
        BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // Each round appends what the call wrote: a 40 KiB asset comes out as 16, 16 and then 8 KiB.
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream mean the asset is not one stream.
        if (available_in != 0) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      // All input is handed over at the start, so a call for more means the stream ended early.
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // truncated
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

}  // namespace qv::fw
