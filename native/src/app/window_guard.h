#pragma once

// The one window that may use the back end: the window "main" showing the program's own page.
// Every command passes this guard before its body runs, and the window may navigate nowhere else.

#include "base/result.h"
#include "shell/ipc.h"

#include <string>
#include <string_view>

namespace penwise {

inline constexpr std::string_view kWindowRefused = "Bu pencerenin yerel belge erişimi yok.";
inline constexpr std::string_view kMainWindowLabel = "main";
// What the services answer to new work while the window closes.
inline constexpr std::string_view kWindowClosing = "Pencere kapanıyor. İşlem başlatılmadı.";

// True exactly for the program's own page addresses: the asset scheme's root, with or without
// "/", and its "index.html", with no query, fragment, port or user.
bool is_app_page_url(std::string_view address);

// The caller must be the window "main" showing the program's own page.
Result<void> require_main_window(std::string_view window_label, std::string_view page_address);
Result<void> require_main_window(const shell::Invocation& call);

// The navigation rule of the window "main": only the program's own page.
bool allow_navigation(const std::string& address);

// Every request of the page to open a window is refused; nothing is opened.
void new_window_policy(const std::string& address);

}  // namespace penwise
