#pragma once

// The Instagram card image: the structural check of the JPEG the page drew, before it is written.

#include "base/result.h"

#include <string_view>

namespace penwise {

inline constexpr std::string_view kInvalidInstagramJpeg =
    "Instagram görseli 1080 × 1350 boyutunda ve en fazla 8 MB JPEG olmalı.";
inline constexpr std::size_t kMaxInstagramJpegBytes = 8'000'000;

// A JPEG of at most 8 MB whose one frame (baseline, extended or progressive; 8-bit, 1 to 4
// components) is 1080 wide and 1350 high, with well-formed segments up to its first scan.
Result<void> check_instagram_jpeg(std::string_view bytes);

}  // namespace penwise
