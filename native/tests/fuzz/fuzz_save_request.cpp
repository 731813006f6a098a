// The check of every save request. Input: one byte choosing the format, the document id up to the
// first line feed, then the contents.

#include "documents/validation.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr std::array<std::string_view, 5> kFormats = {"txt", "penwise", "html", "pdf", ""};
  if (size == 0) return 0;
  const std::string_view format = kFormats[data[0] % kFormats.size()];
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t end = rest.find('\n');
  const std::string_view id = rest.substr(0, end);
  const std::string_view contents = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);

  const auto valid = penwise::validate_save_request(contents, format, id);
  // A native file in a request with a good id is judged as the file itself.
  if (format == "penwise" && penwise::validate_save_request("", "txt", id)) {
    const auto file = penwise::validate_document_file(contents, id);
    if (valid.ok() != file.ok() || (!valid && valid.error() != file.error())) std::abort();
  }
  return 0;
}
