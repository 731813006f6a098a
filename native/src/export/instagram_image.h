#pragma once

// The Instagram card image: `save_instagram_image`, which checks the JPEG the page drew and
// writes it where the user chooses. The bytes arrive as standard Base64 text, one JSON string
// instead of one JSON number per byte.

#include "base/result.h"
#include "base/runtime.h"
#include "documents/document_commands.h"
#include "export/instagram_jpeg.h"
#include "shell/ipc.h"

#include <boost/json/value.hpp>

#include <string>
#include <string_view>
#include <tuple>

namespace penwise {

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
