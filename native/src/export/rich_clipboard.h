#pragma once

// The page's rich copy, written by the back end: WebKitGTK lets a page's script write the
// clipboard only inside the user's gesture, which the copy has left behind by the time it runs.

#include "base/result.h"
#include "base/runtime.h"
#include "shell/app.h"

#include <boost/json/value.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace penwise {

inline constexpr std::string_view kRichCopyFailed = "Biçimli metin panoya kopyalanamadı.";
inline constexpr std::size_t kMaxRichCopyBytes = 32'000'000;

// `copy_rich_clipboard` after the window guard: `html` and `text` on the clipboard together.
base::Task<Result<boost::json::value>> copy_rich_clipboard(shell::App& app, std::string html, std::string text);

}  // namespace penwise
