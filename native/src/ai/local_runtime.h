#pragma once

// A "custom" connection whose address is a local Ollama runtime (a loopback host on the runtime's
// port, its root or "/v1" as path) is recognised as such: its catalogue reports the runtime's
// version and loaded models, its models' thinking is switched off where they allow it, and its
// placeholder key may appear in replies. The runtime's own endpoints carry no secret, and every
// failure to reach them only means that nothing is known.

#include "ai/provider_context.h"
#include "base/runtime.h"
#include "platform/url.h"
#include "storage/settings.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace penwise {

// The runtime's root address (path "/"), or nothing for any other connection.
std::optional<platform::Url> local_runtime_base(const ResolvedConnection& connection, std::uint16_t port);

// One request to the runtime's `path` (GET, or POST with `body`), its reply as a JSON object, or
// nothing for any failure.
base::Task<std::optional<boost::json::object>> local_runtime_request(ResolvedConnection connection,
                                                                     ProviderContext context, std::string path,
                                                                     std::optional<boost::json::value> body,
                                                                     std::stop_token stop);

// Three dot-separated numbers of up to three digits, with an optional suffix; the page checks the
// same pattern.
bool is_runtime_version(std::string_view version);

// The catalogue's `localRuntime` member: version and loaded models, or nothing when the runtime
// does not answer with a usable version.
base::Task<std::optional<boost::json::object>> probe_local_runtime(ResolvedConnection connection,
                                                                   ProviderContext context, std::stop_token stop);

// Whether the runtime says `model_id` can switch its thinking off; no when it says nothing.
base::Task<bool> local_model_can_stop_thinking(ResolvedConnection connection, ProviderContext context,
                                               std::string model_id, std::stop_token stop);

// True for a local runtime's connection whose catalogue reports an "ollama" runtime with a
// version of the pattern.
bool is_local_runtime(const ResolvedConnection& connection, const boost::json::object& catalog, std::uint16_t port);

}  // namespace penwise
