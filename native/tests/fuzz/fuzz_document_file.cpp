// The reader of native document files.

#include "documents/validation.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto any = penwise::validate_document_file(bytes);
  const auto expected = penwise::validate_document_file(bytes, "doc-1");
  // Asking for an id can only add a refusal.
  if (expected && !any) std::abort();
  if (!any && (expected || expected.error() != any.error())) std::abort();
  return 0;
}
