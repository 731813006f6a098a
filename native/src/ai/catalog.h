#pragma once

// The model catalogue of a connection: the chat models its provider lists (paged for Anthropic,
// merged with the gateway's own catalogue for the maker's gateway), each with a display name and
// whether it can be used now, the routing modes of the connection, and a local runtime's version
// and loaded models. Built afresh on every call.

#include "ai/catalog_models.h"
#include "ai/provider_context.h"
#include "base/result.h"
#include "base/runtime.h"
#include "storage/settings.h"

#include <boost/json/object.hpp>

#include <stop_token>
#include <string_view>

namespace penwise {

inline constexpr std::string_view kCatalogUnsupported = "Model kataloğunun biçimi desteklenmiyor.";
inline constexpr std::string_view kCatalogTooLarge = "Model kataloğu çok büyük.";
inline constexpr std::string_view kCatalogPagesIncomplete = "Model kataloğunun sayfaları tamamlanamadı.";

// The `ModelCatalog` of the connection, or the sentence that ended the load. The caller runs it
// under its deadline; `stop` aborts the request in flight.
base::Task<Result<boost::json::object>> load_model_catalog(ResolvedConnection connection, ProviderContext context,
                                                           std::stop_token stop);

}  // namespace penwise
