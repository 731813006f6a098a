#pragma once

// The composition root: creates the back-end states once, registers them by type for the
// commands, and opens the window "main".

#include "app/app_context.h"
#include "base/result.h"
#include "shell/app.h"

#include <string>

namespace penwise {

// The per-user configuration directory followed by the application identifier; not created here.
Result<std::string> profile_directory(const AppContext& context);

Result<void> setup_app(shell::App& app, const AppContext& context);

}  // namespace penwise
