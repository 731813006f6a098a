#pragma once

// The one answer of every AI, settings and account command: `ok` true with `value`, or `ok` false
// with `error.message`, a sentence of 1 to 600 characters without control characters. A message
// that breaks the rule is replaced, so the page never shows an empty, endless or garbled text.

#include "base/result.h"

#include <boost/json/value.hpp>

#include <cstddef>
#include <string_view>

namespace penwise {

inline constexpr std::string_view kRequestTooLarge = "İstek boyut sınırını aşıyor.";

inline constexpr std::size_t kGenerateRequestLimit = 512'000;
inline constexpr std::size_t kProfileLimit = 2'000;
inline constexpr std::size_t kConnectionDraftLimit = 80'000;

boost::json::value envelope_result(const Result<boost::json::value>& result);
// A command that returns nothing answers `value` null.
boost::json::value envelope_result(const Result<void>& result);

// Refuses a command argument whose compact JSON text is longer than `limit` bytes.
Result<void> check_request_size(const boost::json::value& value, std::size_t limit);

}  // namespace penwise
