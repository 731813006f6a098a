#pragma once

// The filter that turns a provider's raw model list into catalogue entries: chat models with a
// valid, non-reserved id, named and marked available or not, one entry per id.

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace penwise {

inline constexpr std::string_view kModelUnavailable = "Şu an kullanılamıyor";

// A provider's text as it may be shown: trimmed of white space, not empty, at most `max_units`
// code units, without control characters; nothing otherwise.
std::optional<std::string_view> display_label(const boost::json::value* value, std::size_t max_units);

// Catalogue entries from a provider's raw model list: chat models with a valid, non-reserved id,
// named and marked available or not (only ids in `available_ids` when that is given), one entry
// per id at the position of its first occurrence with the content of its last.
boost::json::array collect_catalog_models(const boost::json::array& entries,
                                          const std::unordered_set<std::string>* available_ids);

}  // namespace penwise
