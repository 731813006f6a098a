#pragma once

// For test and bench builds of the program only: lets WebKitWebDriver take over the window "main"
// that setup opens. Call from setup, on an application built with `controlled_by_automation()`.

#include "shell/app.h"

namespace penwise::e2e {

// `name` is the browser name the driver reports for its sessions.
void hand_main_window_to_automation(shell::App& app, const char* name);

}  // namespace penwise::e2e
