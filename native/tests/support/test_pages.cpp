/*
 * Turns the test page folder into asset tables the shell can serve. The folder is read and
 * compressed on first use into a static list, and both table functions build their entries from
 * that one list. Each table is filled once and then returned as it stands, so the arguments of the
 * call that fills it decide its content for the rest of the run.
 */
#include "tests/support/test_pages.h"

#include "platform/crypto.h"

#include <brotli/encode.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>

namespace penwise::testing {

namespace {

struct Stored {
  std::string name;
  std::string brotli;
  std::size_t size;
  std::string sha256_base64;
};

std::string compress(const std::string& input) {
  // `size` goes in as the buffer's capacity, the encoder's upper bound, and comes back as the
  // length written, to which the buffer is then cut.
  std::string out(BrotliEncoderMaxCompressedSize(input.size()), '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, input.size(),
                             reinterpret_cast<const std::uint8_t*>(input.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli");
  }
  out.resize(size);
  return out;
}

// Every file of the test page folder, read and compressed once.
const std::vector<std::unique_ptr<Stored>>& stored_pages() {
  static const std::vector<std::unique_ptr<Stored>> stored = [] {
    std::vector<std::unique_ptr<Stored>> read;
    for (const auto& entry : std::filesystem::directory_iterator(PENWISE_TEST_PAGES)) {
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      auto item = std::make_unique<Stored>();
      item->name = entry.path().filename().string();
      item->brotli = compress(bytes);
      // The size and the digest are those of the uncompressed bytes. Files other than scripts keep
      // an empty digest.
      item->size = bytes.size();
      if (item->name.ends_with(".js")) {
        const auto digest = platform::sha256(bytes);
        item->sha256_base64 =
            platform::base64_standard(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
      }
      read.push_back(std::move(item));
    }
    return read;
  }();
  return stored;
}

shell::EmbeddedAsset asset_of(const Stored& item, std::string_view name) {
  return {name,
          {reinterpret_cast<const std::uint8_t*>(item.brotli.data()), item.brotli.size()},
          item.size,
          item.sha256_base64};
}

}  // namespace

std::span<const shell::EmbeddedAsset> test_page_assets(std::span<const shell::EmbeddedAsset> also) {
  static std::vector<shell::EmbeddedAsset> table;
  if (table.empty()) {
    // These go in first because the earlier of two entries with one name wins.
    table.assign(also.begin(), also.end());
    for (const auto& item : stored_pages()) table.push_back(asset_of(*item, item->name));
  }
  return table;
}

std::span<const shell::EmbeddedAsset> test_page_assets_serving(std::string_view page) {
  static std::vector<shell::EmbeddedAsset> table;
  if (table.empty()) {
    for (const auto& item : stored_pages()) {
      // The page is listed twice, first as "index.html" and later under its own name, ahead of the
      // folder's own "index.html".
      if (item->name == page) table.push_back(asset_of(*item, "index.html"));
    }
    // Checked before the other files are added, while an empty table still means that no name
    // matched.
    if (table.empty()) throw std::runtime_error("no test page " + std::string(page));
    for (const auto& item : stored_pages()) table.push_back(asset_of(*item, item->name));
  }
  return table;
}

std::string print_page(int paragraphs) {
  std::string html = R"(<!doctype html><html lang="tr"><head><meta charset="utf-8"></head><body>)";
  for (int i = 0; i < paragraphs; ++i) {
    html += "<p>Şu ılık güz akşamında öğrenciler çalışma notlarını gözden geçirip yarınki sınava hazırlanıyor.</p>";
  }
  return html + "</body></html>";
}

}  // namespace penwise::testing
