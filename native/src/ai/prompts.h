#pragma once

// The two messages of one AI writing operation: a system message that sets the assistant's role,
// its language and its guard against instructions hidden in the user's text, and a user message
// that carries the text, the instruction and the sources as content. Every text is fixed; the
// same request always gives the same bytes.

#include "ai/endpoints.h"
#include "base/result.h"

#include <boost/json/value.hpp>

#include <string_view>

namespace penwise {

inline constexpr std::string_view kTranslationLanguageInvalid = "Çeviri dili geçersiz.";

// The prompt of a request that passed `validate_generation_request`.
Result<PromptPair> build_prompt(const boost::json::value& request);

}  // namespace penwise
