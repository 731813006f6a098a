#pragma once

// Shows an outside web page in the user's default browser, never in the program's own window.

#include "base/result.h"
#include "base/runtime.h"
#include "platform/opener.h"

#include <string>
#include <string_view>

namespace penwise {

inline constexpr std::string_view kBrowserOpenFailed = "Varsayılan tarayıcı açılamadı.";

// Blocking: checks the address (https, a host, no user name or password) and hands the caller's
// text, unchanged, to the opener. Never on the main thread.
Result<void> open_in_browser(platform::Opener& opener, std::string_view address);

// The blocking-pool job of a command that shows a page; it owns its copy of the address.
base::Task<Result<void>> open_url_blocking(base::Runtime& runtime, platform::Opener& opener, std::string address);

}  // namespace penwise
