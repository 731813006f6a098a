#pragma once

// Code points and white space of UTF-8 text, read in place.

#include <cstddef>
#include <string_view>

namespace penwise {

// The code point that starts at `at` in valid UTF-8 text; `at` moves past it.
char32_t next_code_point(std::string_view utf8, std::size_t& at);

// The Unicode White_Space property.
bool is_white_space(char32_t c);

// `utf8` without leading and trailing White_Space characters.
std::string_view trim_white_space(std::string_view utf8);

}  // namespace penwise
