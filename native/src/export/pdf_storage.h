#pragma once

// The structural check of a PDF that the print system produced, before it is written for the
// user: header, trailer and the cross-reference offset, within fixed limits. It never parses the
// content.

#include "base/result.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace penwise {

inline constexpr std::string_view kInvalidPdf = "PDF çıktısı geçersiz veya boyut sınırını aşıyor.";
inline constexpr std::size_t kMaxPdfBytes = 32'000'000;

// `bytes` without its trailing PDF white space (NUL, TAB, LF, FF, CR and space).
std::string_view trim_pdf_whitespace(std::string_view bytes);

// ASCII decimal digits as an unsigned 64-bit value; nothing for an empty text, another byte or an
// overflow.
std::optional<std::uint64_t> parse_decimal_offset(std::string_view digits);

// True when `bytes` (the text from the cross-reference offset up to "startxref") begins, within
// its first 80 bytes, with the token "xref" or with an object header "<number> <number> obj".
bool is_xref_at_offset(std::string_view bytes);

Result<void> validate_pdf_output(std::string_view bytes);

}  // namespace penwise
