#include "app/browser_opener.h"

#include "platform/url.h"

#include <algorithm>
#include <optional>

namespace penwise {

namespace {

// The URL parser drops or rewrites these silently (tabs and line feeds vanish, a backslash becomes
// a slash), so the text handed to the opener would differ from the text that was checked.
bool has_rewritten_characters(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7F || c == '\\';
  });
}

}  // namespace

Result<void> open_in_browser(platform::Opener& opener, std::string_view address) {
  if (has_rewritten_characters(address)) return fail(kBrowserOpenFailed);
  const auto url = platform::parse_url(address);
  if (!url || url->scheme != "https" || url->host.empty() || !url->username.empty() || !url->password.empty()) {
    return fail(kBrowserOpenFailed);
  }
  if (!opener.open(std::string(address))) return fail(kBrowserOpenFailed);
  return {};
}

base::Task<Result<void>> open_url_blocking(base::Runtime& runtime, platform::Opener& opener, std::string address) {
  // Result has no empty state, so the job answers through an optional.
  auto job = [&opener, address = std::move(address)]() -> std::optional<Result<void>> {
    return open_in_browser(opener, address);
  };
  auto result = co_await runtime.run_blocking(std::move(job));
  co_return std::move(*result);
}

}  // namespace penwise
