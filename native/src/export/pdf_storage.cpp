/*
 * Checks a finished PDF at its two ends without parsing the objects between. The header is tested
 * first, then the tail is peeled backwards: end marker, decimal offset, startxref keyword. The
 * offset is finally followed to see that a cross-reference table or an indirect object begins
 * there.
 */
#include "export/pdf_storage.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace penwise {

namespace {

constexpr std::size_t kMinPdfBytes = 32;
constexpr std::size_t kTrailerWindow = 1'024;
constexpr std::size_t kXrefLookahead = 80;

bool is_pdf_whitespace(char c) {
  return c == '\0' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_known_header(std::string_view header) {
  if (header == "%PDF-2.0") return true;
  return header.size() == 8 && header.starts_with("%PDF-1.") && header[7] >= '0' && header[7] <= '7';
}

bool all_digits(std::string_view token) { return !token.empty() && std::all_of(token.begin(), token.end(), is_digit); }

}  // namespace

std::string_view trim_pdf_whitespace(std::string_view bytes) {
  while (!bytes.empty() && is_pdf_whitespace(bytes.back())) bytes.remove_suffix(1);
  return bytes;
}

std::optional<std::uint64_t> parse_decimal_offset(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  for (const char c : digits) {
    if (!is_digit(c)) return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the value cannot wrap: after 1844674407370955161 a final 5
    // still fits, while a 6 gives no result.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Accepts the keyword of a classic table or the object header that a cross-reference stream starts
// with. "<" separates tokens as white space does, so "12 0 obj<</Type" yields "12", "0", "obj".
// The stream's dictionary is not examined.
bool is_xref_at_offset(std::string_view bytes) {
  bytes = bytes.substr(0, std::min(bytes.size(), kXrefLookahead));
  std::vector<std::string_view> tokens;
  std::size_t at = 0;
  while (at < bytes.size() && tokens.size() < 3) {
    while (at < bytes.size() && (is_pdf_whitespace(bytes[at]) || bytes[at] == '<')) ++at;
    const std::size_t start = at;
    while (at < bytes.size() && !is_pdf_whitespace(bytes[at]) && bytes[at] != '<') ++at;
    if (at > start) tokens.push_back(bytes.substr(start, at - start));
  }
  if (!tokens.empty() && tokens[0] == "xref") return true;
  return tokens.size() == 3 && all_digits(tokens[0]) && all_digits(tokens[1]) && tokens[2] == "obj";
}

Result<void> validate_pdf_output(std::string_view bytes) {
  if (bytes.size() < kMinPdfBytes || bytes.size() > kMaxPdfBytes) return fail(kInvalidPdf);
  // The minimum size checked above makes reading the ninth byte valid.
  if (!is_known_header(bytes.substr(0, 8)) || (bytes[8] != '\r' && bytes[8] != '\n')) return fail(kInvalidPdf);

  // Only the last 1,024 bytes are searched, so trailing white space must leave room there for the
  // whole trailer.
  const std::size_t window_start = bytes.size() - std::min(bytes.size(), kTrailerWindow);
  std::string_view window = trim_pdf_whitespace(bytes.substr(window_start));
  constexpr std::string_view kEof = "%%EOF";
  // The size test precedes the index, which would otherwise wrap below zero; the white space keeps
  // the marker a separate token.
  if (!window.ends_with(kEof) || window.size() <= kEof.size() || !is_pdf_whitespace(window[window.size() - kEof.size() - 1])) {
    return fail(kInvalidPdf);
  }
  window = trim_pdf_whitespace(window.substr(0, window.size() - kEof.size()));

  std::size_t digits = 0;
  while (digits < window.size() && is_digit(window[window.size() - 1 - digits])) ++digits;
  if (digits == 0 || digits == window.size() || !is_pdf_whitespace(window[window.size() - digits - 1])) {
    return fail(kInvalidPdf);
  }
  // Every character here is a digit, so a missing result means overflow; it is refused below.
  const auto offset = parse_decimal_offset(window.substr(window.size() - digits));
  window = trim_pdf_whitespace(window.substr(0, window.size() - digits));

  constexpr std::string_view kStartxref = "startxref";
  if (!window.ends_with(kStartxref) || window.size() <= kStartxref.size() ||
      !is_pdf_whitespace(window[window.size() - kStartxref.size() - 1])) {
    return fail(kInvalidPdf);
  }
  // The window is trimmed only at its back, so its start still maps to the file: 5,000 bytes start
  // it at 3,976, and a remaining 1,000 put the keyword at 4,967.
  const std::size_t startxref_at = window_start + window.size() - kStartxref.size();
  // The target must lie past the eight-byte header and before the keyword, which also keeps the
  // slice below non-empty.
  if (!offset || *offset <= 8 || *offset >= startxref_at) return fail(kInvalidPdf);
  const auto at = static_cast<std::size_t>(*offset);
  if (!is_xref_at_offset(bytes.substr(at, startxref_at - at))) return fail(kInvalidPdf);
  return {};
}

}  // namespace penwise
