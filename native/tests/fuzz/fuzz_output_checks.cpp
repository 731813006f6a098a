// The structural checks of the files the program writes in a foreign format: the DOCX archive of
// `save_docx`, the Instagram JPEG of `save_instagram_image` and the PDF of the print system. Each
// refuses with its one sentence, and what one accepts stays accepted where the format allows a
// harmless change: a DOCX with another archive comment, a JPEG with a comment segment, a PDF whose
// header line ends with the other line break. Input: one selector byte, then the file.

#include "export/docx_storage.h"
#include "export/instagram_jpeg.h"
#include "export/pdf_storage.h"
#include "fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace penwise;
using fuzz::require;

// The end record the check takes: the last one whose comment runs exactly to the end.
std::size_t end_record(std::string_view bytes) {
  for (std::size_t at = bytes.size() - 22 + 1; at-- > 0;) {
    if (bytes.compare(at, 4, "PK\x05\x06") == 0 &&
        static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + 20]) |
                                 (static_cast<unsigned char>(bytes[at + 21]) << 8)) == bytes.size() - at - 22) {
      return at;
    }
  }
  std::abort();
}

void check_docx(std::string_view bytes) {
  const auto verdict = check_docx_archive(bytes);
  if (!verdict) {
    require(verdict.error() == kInvalidDocx);
    return;
  }
  require(bytes.size() <= kMaxDocxBytes && bytes.starts_with("PK\x03\x04"));
  const std::size_t at = end_record(bytes);
  std::string commented(bytes.substr(0, at + 20));
  commented += std::string("\x07\x00penwise", 9);
  require(check_docx_archive(commented).ok());
  require(check_docx_archive(commented + "!").error() == kInvalidDocx);
}

void check_jpeg(std::string_view bytes) {
  const auto verdict = check_instagram_jpeg(bytes);
  if (!verdict) {
    require(verdict.error() == kInvalidInstagramJpeg);
    return;
  }
  require(bytes.size() <= kMaxInstagramJpegBytes);
  const std::string commented = std::string(bytes.substr(0, 2)) + std::string("\xFF\xFE\x00\x04hi", 6) +
                                std::string(bytes.substr(2));
  require(check_instagram_jpeg(commented).ok());
  require(check_instagram_jpeg(bytes.substr(0, bytes.size() - 1)).error() == kInvalidInstagramJpeg);
}

void check_pdf(std::string_view bytes) {
  const auto verdict = validate_pdf_output(bytes);
  if (!verdict) {
    require(verdict.error() == kInvalidPdf);
    return;
  }
  require(bytes.size() <= kMaxPdfBytes && bytes.starts_with("%PDF-"));
  std::string other(bytes);
  other[8] = other[8] == '\n' ? '\r' : '\n';
  require(validate_pdf_output(other).ok());
  other[7] = '8';
  require(validate_pdf_output(other).error() == kInvalidPdf);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      check_docx(bytes);
      break;
    case 1:
      check_jpeg(bytes);
      break;
    default:
      check_pdf(bytes);
  }
  return 0;
}
