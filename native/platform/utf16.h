#pragma once

// Text limits are counted in UTF-16 code units, the unit the page counts in, so that one number
// means the same limit on both sides. Counted straight from the UTF-8 bytes, without converting.

#include <cstddef>
#include <string>
#include <string_view>

namespace penwise::platform {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// `bytes` as UTF-8 text: every ill-formed sequence (each maximal subpart) becomes U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// UTF-16 code units of valid UTF-8 text: one per code point, two above U+FFFF.
std::size_t utf16_length(std::string_view utf8);

}  // namespace penwise::platform
