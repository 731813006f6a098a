// The reader of calls from the page, framed or not. Input: the call's JSON text, then the texts of
// its large arguments, each after a NUL byte. A call read from a frame holds each named text as
// the argument of its name, unchanged.

#include "shell/ipc.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> parts;
  for (std::size_t from = 0;;) {
    const std::size_t end = input.find('\0', from);
    parts.push_back(input.substr(from, end == std::string_view::npos ? end : end - from));
    if (end == std::string_view::npos) break;
    from = end + 1;
  }
  const std::string_view text = parts.front();
  const std::span<const std::string_view> raw(parts.data() + 1, parts.size() - 1);
  const auto plain = penwise::shell::parse_call(text);
  const auto framed = penwise::shell::parse_framed_call(text, raw);
  if (framed && !plain) std::abort();
  if (framed && framed->args.size() != plain->args.size() + raw.size()) std::abort();
  return 0;
}
