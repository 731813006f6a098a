#pragma once

// The structural check of the Instagram card image the page drew, apart from the command that
// saves it, so that it needs nothing but the bytes.

#include "base/result.h"

#include <cstddef>
#include <string_view>

namespace penwise {

inline constexpr std::string_view kInvalidInstagramJpeg =
    "Instagram görseli 1080 × 1350 boyutunda ve en fazla 8 MB JPEG olmalı.";
inline constexpr std::size_t kMaxInstagramJpegBytes = 8'000'000;

// A JPEG of at most 8 MB whose one frame (baseline, extended or progressive; 8-bit, 1 to 4
// components) is 1080 wide and 1350 high, with well-formed segments up to its first scan.
Result<void> check_instagram_jpeg(std::string_view bytes);

}  // namespace penwise
