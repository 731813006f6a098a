#pragma once

// Reading the reply of a chat completion: its text by protocol and within its limits, the model
// that answered (named by the reply or by the gateway's routing note) and that model's display
// name in the catalogue.

#include "base/result.h"
#include "platform/http_client.h"

#include <boost/json/object.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace penwise {

inline constexpr std::string_view kReplyCutOff = "AI yanıtı uzunluk sınırında kesildi. Daha kısa bir bölüm seçin.";
inline constexpr std::string_view kLocalReplyCutOff =
    "Yerel modelin yanıtı çıktı sınırında kesildi. Eksik metin eklenmedi; daha kısa bir bölüm seçin.";
inline constexpr std::string_view kNoTextSuggestion = "AI geçerli bir metin önerisi döndürmedi.";
inline constexpr std::string_view kSuggestionTooLong = "AI önerisi 64.000 karakter sınırını aşıyor.";

// The reply's text as it came (messages: the text blocks joined by line feeds; chat completions:
// the first choice's content), or why it is refused: cut off (`local`: by a local model), missing,
// blank or longer than 64,000 code units.
Result<std::string> suggestion_text(std::string_view provider, const boost::json::object& body, bool local);

// The reply's own `model` when it names a concrete model, else the model of the `x-morvane-route`
// note; nothing when neither does.
std::optional<std::string> answering_model(const boost::json::object& body, const platform::HttpHeaders& headers);

// The catalogue's display name of `model` when it is a usable name other than the id itself.
std::optional<std::string> model_alias(const boost::json::object& catalog, std::string_view model);

}  // namespace penwise
