#pragma once

// The Instagram card image: the structural check of the JPEG the page drew, and
// `save_instagram_image`, which writes it where the user chooses. The bytes arrive as standard
// Base64 text, one JSON string instead of one JSON number per byte.

#include "base/result.h"
#include "base/runtime.h"
#include "documents/document_commands.h"
#include "shell/ipc.h"

#include <boost/json/value.hpp>

#include <string>
#include <string_view>
#include <tuple>

namespace penwise {

inline constexpr std::string_view kInvalidInstagramJpeg =
    "Instagram görseli 1080 × 1350 boyutunda ve en fazla 8 MB JPEG olmalı.";
inline constexpr std::size_t kMaxInstagramJpegBytes = 8'000'000;

// A JPEG of at most 8 MB whose one frame (baseline, extended or progressive; 8-bit, 1 to 4
// components) is 1080 wide and 1350 high, with well-formed segments up to its first scan.
Result<void> check_instagram_jpeg(std::string_view bytes);

inline constexpr std::string_view kInvalidInstagramImageName = "Instagram görselinin dosya adı geçersiz.";

struct InstagramImageSaveRequest {
  std::string bytes;  // decoded
  std::string suggested_name;
};

// The arguments `bytes` (Base64) and `suggestedName`; the shell's refusal for a missing one or one
// of the wrong type, and for bytes that are not strict Base64.
Result<std::tuple<InstagramImageSaveRequest>> instagram_image_save_arguments(shell::Invocation& call);

// The name the save panel proposes for an image whose suggested name is `suggested_name`.
std::string instagram_image_file_name(std::string_view suggested_name);

base::Task<Result<boost::json::value>> save_instagram_image(DocumentCommandContext context,
                                                            InstagramImageSaveRequest request);

}  // namespace penwise
