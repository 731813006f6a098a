/*
 * Walks UTF-8 text by code point to cut, trim, fold and build strings. next_code_point does the
 * decoding for first_code_points and for both trims, which share trim_where and differ only in the
 * predicate they pass. The cutting and trimming functions return views into the caller's text, so
 * that text must outlive the result.
 */
#include "platform/text.h"

#include <glib.h>

#include <memory>

namespace penwise::platform {

// The lead byte gives the length and its low bits the top of the value; each following byte adds
// six bits, so E2 82 AC gives 0x20AC. Nothing is validated: `at` must lie on a lead byte with its
// whole sequence inside the text.
char32_t next_code_point(std::string_view utf8, std::size_t& at) {
  const auto lead = static_cast<unsigned char>(utf8[at]);
  std::size_t length;
  char32_t c;
  if (lead < 0x80) {
    length = 1;
    c = lead;
  } else if (lead < 0xE0) {
    length = 2;
    c = lead & 0x1F;
  } else if (lead < 0xF0) {
    length = 3;
    c = lead & 0x0F;
  } else {
    length = 4;
    c = lead & 0x07;
  }
  for (std::size_t k = 1; k < length; ++k) {
    c = (c << 6) | (static_cast<unsigned char>(utf8[at + k]) & 0x3F);
  }
  at += length;
  return c;
}

std::string_view first_code_points(std::string_view utf8, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t taken = 0; taken < count && at < utf8.size(); ++taken) next_code_point(utf8, at);
  return utf8.substr(0, at);
}

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

void append_code_point(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string unicode_lower(std::string_view utf8) {
  // GLib allocates the result, so g_free has to release it. The length is passed because a view
  // need not end in a NUL.
  std::unique_ptr<gchar, decltype(&g_free)> lower(g_utf8_strdown(utf8.data(), static_cast<gssize>(utf8.size())),
                                                   g_free);
  return lower ? std::string(lower.get()) : std::string();
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

namespace {

std::string_view trim_where(std::string_view utf8, bool (*is_space)(char32_t)) {
  std::size_t first = 0;
  while (first < utf8.size()) {
    std::size_t next = first;
    if (!is_space(next_code_point(utf8, next))) break;
    first = next;
  }
  std::size_t last = utf8.size();
  // Going backwards, the start of the last character is found by stepping over continuation bytes
  // (10xxxxxx). Stopping at `first` makes a text of nothing but white space come out empty.
  while (last > first) {
    std::size_t start = last - 1;
    while (start > first && (static_cast<unsigned char>(utf8[start]) & 0xC0) == 0x80) --start;
    std::size_t next = start;
    if (!is_space(next_code_point(utf8, next))) break;
    last = start;
  }
  return utf8.substr(first, last - first);
}

}  // namespace

std::string_view trim_white_space(std::string_view utf8) { return trim_where(utf8, is_white_space); }

bool is_script_white_space(char32_t c) { return (is_white_space(c) && c != 0x85) || c == 0xFEFF; }

std::string_view trim_script_white_space(std::string_view utf8) { return trim_where(utf8, is_script_white_space); }

}  // namespace penwise::platform
