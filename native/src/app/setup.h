#pragma once

// The composition root: creates the back-end states once, registers them by type for the
// commands, and opens the window "main".

#include "ai/account_client.h"
#include "ai/ai.h"
#include "app/app_context.h"
#include "base/result.h"
#include "documents/workspace_store.h"
#include "shell/app.h"

#include <string>

namespace penwise {

// The per-user configuration directory followed by the application identifier; not created here.
Result<std::string> profile_directory(const AppContext& context);

// `close_timings`: how long a close attempt may take; `ai_options`: where the AI state finds its
// peers; `account`: where the maker account commands reach the maker and the browser. Test builds
// shorten the first and point the others at their own.
Result<void> setup_app(shell::App& app, const AppContext& context, CloseTimings close_timings = {},
                       AiOptions ai_options = {}, AccountServices account = build_account_services());

}  // namespace penwise
