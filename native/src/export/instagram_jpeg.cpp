/*
 * Walks the JPEG's marker segments from the start-of-image marker to the first scan header, noting
 * on the way whether an acceptable frame header was seen. Success is possible only at that scan;
 * scan data is not decoded.
 */
#include "export/instagram_jpeg.h"

namespace penwise {

namespace {

constexpr unsigned char kMarker = 0xFF;
constexpr unsigned kWidth = 1'080;
constexpr unsigned kHeight = 1'350;

unsigned byte_at(std::string_view bytes, std::size_t at) { return static_cast<unsigned char>(bytes[at]); }

unsigned big_endian_u16(std::string_view bytes, std::size_t at) { return (byte_at(bytes, at) << 8) | byte_at(bytes, at + 1); }

}  // namespace

Result<void> check_instagram_jpeg(std::string_view bytes) {
  if (bytes.size() < 4 || bytes.size() > kMaxInstagramJpegBytes) return fail(kInvalidInstagramJpeg);
  // The closing two-byte marker lies outside the walk, so no segment may reach into it.
  const std::size_t end = bytes.size() - 2;
  if (byte_at(bytes, 0) != 0xFF || byte_at(bytes, 1) != 0xD8 || byte_at(bytes, end) != 0xFF ||
      byte_at(bytes, end + 1) != 0xD9) {
    return fail(kInvalidInstagramJpeg);
  }
  bool frame = false;
  std::size_t at = 2;
  while (at < end) {
    if (byte_at(bytes, at) != kMarker) return fail(kInvalidInstagramJpeg);
    // Repeated 0xFF bytes before a marker code are fill and are skipped.
    ++at;
    while (at < end && byte_at(bytes, at) == kMarker) ++at;
    if (at >= end) break;
    const unsigned marker = byte_at(bytes, at);
    ++at;
    if (at + 2 > end) return fail(kInvalidInstagramJpeg);
    // Codes 0xD0 to 0xD9 carry no length field, so the walk could not step over them.
    if (marker < 0xC0 || (marker >= 0xD0 && marker <= 0xD9)) return fail(kInvalidInstagramJpeg);
    const std::size_t length = big_endian_u16(bytes, at);
    // The length counts its own two bytes; below 2, the segment would be malformed.
    if (length < 2 || at + length > end) return fail(kInvalidInstagramJpeg);

    if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
      // Eleven is the length for one component, and it keeps the reads below inside the segment.
      if (frame || length < 11) return fail(kInvalidInstagramJpeg);
      const unsigned components = byte_at(bytes, at + 7);
      // Each component takes three bytes: three components need a length of exactly 17.
      if (byte_at(bytes, at + 2) != 8 || big_endian_u16(bytes, at + 3) != kHeight ||
          big_endian_u16(bytes, at + 5) != kWidth || components < 1 || components > 4 || length != 8 + 3 * components) {
        return fail(kInvalidInstagramJpeg);
      }
      frame = true;
    } else if (marker == 0xDA) {
      // The strict comparison demands at least one byte of scan data before the closing marker.
      if (frame && length >= 8 && at + length < end) return {};
      return fail(kInvalidInstagramJpeg);
    }
    at += length;
  }
  return fail(kInvalidInstagramJpeg);
}

}  // namespace penwise
