/*
 * Compares the assets built into the program with the page build's own digests, a JSON object read
 * from the path in PENWISE_ASSET_DIGESTS. Each asset is decompressed, then its length and hex
 * SHA-256 are checked, and for scripts the stored base64 SHA-256 as well. The remaining tests look
 * assets up by name and feed decompress_asset copies whose data or recorded size no longer fit.
 */
#include "shell/embedded_assets.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace {

std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: the byte 0xA7 becomes "a7".
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

std::string sha256_base64(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  // A 32-byte digest encodes to 44 characters and EVP_EncodeBlock adds a NUL, so 64 is room
  // enough. The returned length leaves out the NUL, and the resize cuts to it.
  std::string out(64, '\0');
  out.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), digest, length)));
  return out;
}

boost::json::object build_digests() {
  std::ifstream in(PENWISE_ASSET_DIGESTS);
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return boost::json::parse(text).as_object();
}

TEST(EmbeddedAssets, EveryAssetDecompressesToTheBytesThePageBuildProduced) {
  const auto digests = build_digests();
  std::set<std::string> embedded;
  for (const auto& asset : penwise::shell::embedded_assets()) {
    SCOPED_TRACE(std::string(asset.name));
    embedded.emplace(asset.name);
    const auto bytes = penwise::shell::decompress_asset(asset);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(bytes->size(), asset.size);
    ASSERT_TRUE(digests.contains(asset.name));
    EXPECT_EQ(sha256_hex(*bytes), digests.at(asset.name).as_string());
    if (asset.name.ends_with(".js")) {
      EXPECT_EQ(asset.sha256_base64, sha256_base64(*bytes));
    } else {
      EXPECT_TRUE(asset.sha256_base64.empty());
    }
  }
  // Comparing whole sets fails on a missing asset as well as on an unexpected one.
  EXPECT_EQ(embedded, (std::set<std::string>{"index.html", "app.js", "app.css", "penwise-docx-worker.js",
                                             "penwise-pdf-import-worker.js", "penwise-paste-worker.js",
                                             "QUILL-LICENSE.txt"}));
}

TEST(EmbeddedAssets, LookupByExactName) {
  ASSERT_NE(penwise::shell::find_embedded_asset("index.html"), nullptr);
  EXPECT_EQ(penwise::shell::find_embedded_asset("index.htm"), nullptr);
  EXPECT_EQ(penwise::shell::find_embedded_asset("/index.html"), nullptr);
}

TEST(EmbeddedAssets, TruncatedDataIsRefused) {
  const auto* asset = penwise::shell::find_embedded_asset("QUILL-LICENSE.txt");
  ASSERT_NE(asset, nullptr);
  auto damaged = *asset;
  damaged.brotli = damaged.brotli.first(damaged.brotli.size() / 2);
  EXPECT_FALSE(penwise::shell::decompress_asset(damaged).has_value());
  // The data stays whole here and only the recorded size is one too large, so the length alone
  // must cause the refusal.
  auto wrong_size = *asset;
  wrong_size.size += 1;
  EXPECT_FALSE(penwise::shell::decompress_asset(wrong_size).has_value());
}

}  // namespace
