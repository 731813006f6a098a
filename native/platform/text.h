#pragma once

// Code points and white space of UTF-8 text, read in place.

#include <cstddef>
#include <string>
#include <string_view>

namespace penwise::platform {

// The code point that starts at `at` in valid UTF-8 text; `at` moves past it.
char32_t next_code_point(std::string_view utf8, std::size_t& at);

// The first `count` code points of valid UTF-8 text (all of it when it has fewer).
std::string_view first_code_points(std::string_view utf8, std::size_t count);

// `c`, a Unicode scalar value, appended to `out` in UTF-8.
void append_code_point(std::string& out, char32_t c);

// A-Z folded to a-z; every other byte as it is.
std::string ascii_lower(std::string_view text);

// Valid UTF-8 text in Unicode lower case, so that texts differing only in letter case compare equal.
std::string unicode_lower(std::string_view utf8);

// The Unicode White_Space property.
bool is_white_space(char32_t c);

// `utf8` without leading and trailing White_Space characters.
std::string_view trim_white_space(std::string_view utf8);

// White space as the page's string trimming and its regular expressions' \s see it: White_Space
// without U+0085, plus U+FEFF. Texts the page trims or splits are trimmed or split with this set.
bool is_script_white_space(char32_t c);

// `utf8` without leading and trailing script white space.
std::string_view trim_script_white_space(std::string_view utf8);

}  // namespace penwise::platform
