#pragma once

// The test pages (tests/pages, built into PENWISE_TEST_PAGES) as an embedded asset table, made
// the way the build embeds the real page: Brotli-compressed, scripts with their SHA-256.

#include "shell/embedded_assets.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace penwise::testing {

// With `also`, those assets first (they win over a test page of the same name, such as the
// stand-in "index.html"), then every file of the test page folder. Lives until exit.
std::span<const shell::EmbeddedAsset> test_page_assets(std::span<const shell::EmbeddedAsset> also = {});

// Every file of the test page folder, with the test page `page` also served as "index.html", the
// program's own page address, in place of the stand-in. Lives until exit.
std::span<const shell::EmbeddedAsset> test_page_assets_serving(std::string_view page);

// A print page of `paragraphs` Turkish paragraphs, long enough that writing its PDF takes a while.
std::string print_page(int paragraphs);

}  // namespace penwise::testing
