#pragma once

// What a provider or the maker's gateway answers never reaches the user as it is: a failed HTTP
// status becomes one of the assistant's sentences, the gateway's own error texts are translated
// when they are known word for word, and a result that carries the connection's secret back is
// refused whole.

#include "base/result.h"
#include "storage/settings.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace penwise {

inline constexpr std::string_view kKeyEchoRefused =
    "API yanıtı güvenli biçimde gösterilemedi. Anahtarın açığa çıkmasını önlemek için yanıt reddedildi.";

// One sentence for a failed status; only "gateway" changes a sentence (402).
std::string describe_http_status(int status, std::string_view provider);

// The sentence for a gateway error body whose status, `error.type` and whole `error.message`
// match a row of the known texts byte for byte; nothing otherwise.
std::optional<std::string_view> map_gateway_error(int status, const boost::json::object& body);

// Refuses `value` when any string in it (member names aside) contains the secret; an empty secret
// is in every string. `exempt` (a local runtime) lets only the placeholder key "ollama" through.
// The walk keeps its own stack, so a deeply nested reply cannot exhaust the thread's.
Result<void> guard_key_echo(const boost::json::value& value, const ResolvedConnection& connection, bool exempt);

}  // namespace penwise
