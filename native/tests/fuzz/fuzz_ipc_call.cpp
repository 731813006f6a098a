// The reader of calls from the page, framed or not, two calls in a row sharing what they keep.
// Input: up to two frames separated by a 0x01 byte; a frame is the call's JSON text, then the texts
// of its large arguments, each after a NUL byte. A framed call that is read is a call the plain
// reader reads too, with one more argument per framed one, none longer than its raw texts and the
// text kept before; a refused call leaves what was kept as it was.

#include "shell/ipc.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::vector<std::string_view> split(std::string_view input, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t from = 0;;) {
    const std::size_t end = input.find(separator, from);
    parts.push_back(input.substr(from, end == std::string_view::npos ? end : end - from));
    if (end == std::string_view::npos) return parts;
    from = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using penwise::shell::KeptArguments;
  KeptArguments kept;
  const auto frames = split({reinterpret_cast<const char*>(data), size}, '\x01');
  for (std::size_t f = 0; f < frames.size() && f < 2; ++f) {
    const auto parts = split(frames[f], '\0');
    const std::string_view text = parts.front();
    const std::span<const std::string_view> raw(parts.data() + 1, parts.size() - 1);
    std::size_t raw_bytes = 0;
    for (const auto value : raw) raw_bytes += value.size();
    const auto plain = penwise::shell::parse_call(text);
    const auto* before = plain ? kept.find(plain->command, "contents") : nullptr;
    const std::string kept_before = before ? before->id + '\0' + before->text : std::string();
    const std::size_t kept_bytes = before ? before->text.size() : 0;
    const auto framed = penwise::shell::parse_framed_call(text, raw, kept);
    if (!framed) {
      const auto* after = plain ? kept.find(plain->command, "contents") : nullptr;
      if ((after ? after->id + '\0' + after->text : std::string()) != kept_before) std::abort();
      continue;
    }
    if (!plain || framed->args.size() < plain->args.size()) std::abort();
    if (const auto* contents = framed->args.if_contains("contents");
        contents && !plain->args.contains("contents") && contents->as_string().size() > raw_bytes + kept_bytes) {
      std::abort();
    }
  }
  return 0;
}
