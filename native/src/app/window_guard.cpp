/*
 * Decides by exact comparison whether a window label and page address belong to the program's own
 * page. Commands and navigation share the same address test, so a page that may be shown in the
 * main window is also one that may call the back end.
 */
#include "app/window_guard.h"

#include "shell/assets.h"

#include <array>

namespace penwise {

namespace {

std::string own_page(std::string_view path) {
  return std::string(shell::kAssetScheme) + "://" + std::string(shell::kAssetHost) + std::string(path);
}

}  // namespace

bool is_app_page_url(std::string_view address) {
  // Built on the first call and kept for later ones.
  static const std::array<std::string, 3> own_pages = {own_page(""), own_page("/"), own_page("/index.html")};
  for (const auto& page : own_pages) {
    if (address == page) return true;
  }
  return false;
}

Result<void> require_main_window(std::string_view window_label, std::string_view page_address) {
  if (window_label != kMainWindowLabel || !is_app_page_url(page_address)) return fail(kWindowRefused);
  return {};
}

Result<void> require_main_window(const shell::Invocation& call) { return require_main_window(call.window, call.url); }

bool allow_navigation(const std::string& address) { return is_app_page_url(address); }

void new_window_policy(const std::string&) {}

}  // namespace penwise
