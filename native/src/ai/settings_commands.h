#pragma once

// The page's settings commands: read the public settings view, save the display name, add or
// edit a connection with its key, remove a connection. The store work runs as one job on the
// blocking pool under the settings mutex; a change of the connections stops the AI work running
// at that moment, whether the change succeeded or not, so that nothing goes on with a connection
// that has just changed. Keys go to the keyring only; the page gets the view, which never holds one.

#include "ai/ai.h"
#include "base/result.h"
#include "base/runtime.h"

#include <boost/json/value.hpp>

#include <string>

namespace penwise {

// Each answers its envelope of the `SettingsView`.
base::Task<Result<boost::json::value>> get_settings(base::Runtime& runtime, AiBackend ai);
base::Task<Result<boost::json::value>> save_profile(base::Runtime& runtime, AiBackend ai, boost::json::value profile);
base::Task<Result<boost::json::value>> save_connection(base::Runtime& runtime, AiBackend ai, boost::json::value draft);
base::Task<Result<boost::json::value>> remove_connection(base::Runtime& runtime, AiBackend ai, std::string id);

}  // namespace penwise
