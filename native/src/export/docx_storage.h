#pragma once

// The structural check of a DOCX archive before it is written for the user: one pass over the ZIP
// container that proves it well-formed within fixed limits and free of what the program never
// writes (encryption, ZIP64, links, path tricks, stray bytes). It never decompresses.

#include "base/result.h"

#include <string_view>

namespace penwise {

inline constexpr std::string_view kInvalidDocx = "DOCX arşiv yapısı geçersiz veya desteklenen sınırları aşıyor.";
inline constexpr std::size_t kMaxDocxBytes = 8'000'000;

// An entry name that stays inside the archive's own tree: relative, no drive or backslash, no
// control character, no empty, "." or ".." segment. A trailing "/" (a directory) is ignored.
bool is_safe_entry_name(std::string_view name);

// A ZIP extra field: records of a 2-byte id and a 2-byte size with that many bytes, ending exactly
// at the field's end, none of them ZIP64 (id 1).
bool check_extra_fields(std::string_view field);

Result<void> check_docx_archive(std::string_view bytes);

}  // namespace penwise
