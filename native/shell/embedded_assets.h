#pragma once

// The page's assets, compiled into the program Brotli-compressed by the build.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace penwise::shell {

struct EmbeddedAsset {
  std::string_view name;                  // "index.html", "app.js", ...
  std::span<const std::uint8_t> brotli;   // compressed bytes
  std::size_t size;                       // bytes after decompression
  std::string_view sha256_base64;         // SHA-256 of a ".js" asset, standard Base64; else empty
};

// Every asset of the page, in the order the build listed them.
std::span<const EmbeddedAsset> embedded_assets();

const EmbeddedAsset* find_embedded_asset(std::string_view name);

// The asset's bytes, or nothing when the compressed data does not decode to exactly `size` bytes.
std::optional<std::string> decompress_asset(const EmbeddedAsset& asset);

}  // namespace penwise::shell
