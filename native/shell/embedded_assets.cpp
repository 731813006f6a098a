/*
 * Finds a compiled-in asset by its exact name and unpacks it into a string allocated up front from
 * the asset's recorded size.
 */
#include "shell/embedded_assets.h"

#include <brotli/decode.h>

namespace penwise::shell {

const EmbeddedAsset* find_embedded_asset(std::string_view name) {
  for (const auto& asset : embedded_assets()) {
    if (asset.name == name) return &asset;
  }
  return nullptr;
}

std::optional<std::string> decompress_asset(const EmbeddedAsset& asset) {
  std::string out(asset.size, '\0');
  std::size_t decoded = out.size();
  const auto result = BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &decoded,
                                              reinterpret_cast<std::uint8_t*>(out.data()));
  // Output longer than the buffer fails the decode; shorter output succeeds, so only the count
  // reveals it.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size) return std::nullopt;
  return out;
}

}  // namespace penwise::shell
