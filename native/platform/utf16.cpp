#include "platform/utf16.h"

#include <cstdint>
#include <cstring>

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

// How many bytes of a word have their top bit set, when no other bit is: the multiplication adds the
// bytes' ones into the top byte.
std::size_t top_bits_set(std::uint64_t marks) { return static_cast<std::size_t>(((marks >> 7) * 0x0101010101010101) >> 56); }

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

// A lead byte starts a code point, and a four-byte sequence needs a surrogate pair. Eight bytes are
// counted at a time: the top bit of each byte marks it in the masks, and no shift carries a bit
// into another byte's top bit.
std::size_t utf16_length(std::string_view utf8) {
  constexpr std::uint64_t kTopBits = 0x8080808080808080;
  std::size_t units = 0;
  std::size_t i = 0;
  for (; i + 8 <= utf8.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, utf8.data() + i, sizeof word);
    const std::uint64_t continuation = word & ~(word << 1) & kTopBits;                               // 10xxxxxx
    const std::uint64_t four_byte_lead = word & (word << 1) & (word << 2) & (word << 3) & kTopBits;  // 1111xxxx
    units += 8 - top_bits_set(continuation) + top_bits_set(four_byte_lead);
  }
  for (; i < utf8.size(); ++i) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    if ((byte & 0xC0) != 0x80) ++units;
    if (byte >= 0xF0) ++units;
  }
  return units;
}

}  // namespace penwise::platform
