#pragma once

// The process-wide cache of compiled regular expressions: every pattern of the AI back end is a
// fixed text of the program, compiled on its first use and kept for the life of the process.

#include "platform/regex.h"

#include <string_view>

namespace penwise {

// The compiled `pattern`; the same object on every call. A pattern that does not compile is a
// programming error and throws std::logic_error.
const platform::Regex& cached_regex(std::string_view pattern);

}  // namespace penwise
