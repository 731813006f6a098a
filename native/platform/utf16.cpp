#include "platform/utf16.h"

namespace penwise::platform {

namespace {

struct Sequence {
  bool valid;
  std::size_t length;  // when invalid: the maximal subpart, the bytes one replacement stands for
};

Sequence sequence_at(std::string_view text, std::size_t i) {
  const auto byte = static_cast<unsigned char>(text[i]);
  if (byte < 0x80) return {true, 1};
  std::size_t length;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (byte >= 0xC2 && byte <= 0xDF) {
    length = 2;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    length = 3;
    if (byte == 0xE0) low = 0xA0;   // overlong
    if (byte == 0xED) high = 0x9F;  // surrogates
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    length = 4;
    if (byte == 0xF0) low = 0x90;   // overlong
    if (byte == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return {false, 1};
  }
  const std::size_t n = text.size();
  if (i + 1 >= n) return {false, 1};
  const auto second = static_cast<unsigned char>(text[i + 1]);
  if (second < low || second > high) return {false, 1};
  for (std::size_t k = 2; k < length; ++k) {
    if (i + k >= n) return {false, k};
    const auto next = static_cast<unsigned char>(text[i + k]);
    if (next < 0x80 || next > 0xBF) return {false, k};
  }
  return {true, length};
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Sequence sequence = sequence_at(text, i);
    if (!sequence.valid) return false;
    i += sequence.length;
  }
  return true;
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Sequence sequence = sequence_at(bytes, i);
    if (sequence.valid) {
      text.append(bytes.substr(i, sequence.length));
    } else {
      text.append("\xEF\xBF\xBD");
    }
    i += sequence.length;
  }
  return text;
}

std::size_t utf16_length(std::string_view utf8) {
  std::size_t units = 0;
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) != 0x80) ++units;  // a lead byte starts a code point
    if (byte >= 0xF0) ++units;           // four-byte sequences need a surrogate pair
  }
  return units;
}

}  // namespace penwise::platform
