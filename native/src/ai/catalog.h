#pragma once

// The model catalogue of a connection: the chat models its provider lists (paged for Anthropic,
// merged with the gateway's own catalogue for the maker's gateway), each with a display name and
// whether it can be used now, the routing modes of the connection, and a local runtime's version
// and loaded models. Built afresh on every call.

#include "ai/provider_context.h"
#include "base/result.h"
#include "base/runtime.h"
#include "storage/settings.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_set>

namespace penwise {

inline constexpr std::string_view kCatalogUnsupported = "Model kataloğunun biçimi desteklenmiyor.";
inline constexpr std::string_view kCatalogTooLarge = "Model kataloğu çok büyük.";
inline constexpr std::string_view kCatalogPagesIncomplete = "Model kataloğunun sayfaları tamamlanamadı.";
inline constexpr std::string_view kModelUnavailable = "Şu an kullanılamıyor";

// Catalogue entries from a provider's raw model list: chat models with a valid, non-reserved id,
// named and marked available or not (only ids in `available_ids` when that is given), one entry
// per id at the position of its first occurrence with the content of its last.
boost::json::array collect_catalog_models(const boost::json::array& entries,
                                          const std::unordered_set<std::string>* available_ids);

// The `ModelCatalog` of the connection, or the sentence that ended the load. The caller runs it
// under its deadline; `stop` aborts the request in flight.
base::Task<Result<boost::json::object>> load_model_catalog(ResolvedConnection connection, ProviderContext context,
                                                           std::stop_token stop);

}  // namespace penwise
