// The reader of messages from a window's page, framed or not, staging texts or calling, several
// messages in a row sharing what they stage and keep. Input: up to six frames separated by a 0x01
// byte; a frame is the message's JSON text, then its texts, each after a NUL byte. The staging's
// bound is small enough for the input to reach past it.
// A call reads as the same framed call given the staged texts as its first raw values; it is a
// call the plain reader reads too, with one more argument per framed one, none longer than its raw
// texts and the text kept before; a refused call leaves what was kept as it was; every call and
// every refused message clears the staging.

#include "shell/ipc.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

using penwise::shell::KeptArguments;
using penwise::shell::StagedTexts;

std::vector<std::string_view> split(std::string_view input, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t from = 0;;) {
    const std::size_t end = input.find(separator, from);
    parts.push_back(input.substr(from, end == std::string_view::npos ? end : end - from));
    if (end == std::string_view::npos) return parts;
    from = end + 1;
  }
}

std::string kept_text(const KeptArguments& kept, std::string_view command) {
  const auto* found = kept.find(command, "contents");
  return found ? found->id + '\0' + found->text : std::string("-");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  KeptArguments kept;
  StagedTexts staged(1024);
  std::vector<std::string> mirror;  // what the shell should hold staged
  const auto frames = split({reinterpret_cast<const char*>(data), size}, '\x01');
  for (std::size_t f = 0; f < frames.size() && f < 6; ++f) {
    const auto parts = split(frames[f], '\0');
    const std::string_view text = parts.front();
    const std::span<const std::string_view> own(parts.data() + 1, parts.size() - 1);
    std::vector<std::string_view> raw(mirror.begin(), mirror.end());
    raw.insert(raw.end(), own.begin(), own.end());
    std::size_t raw_bytes = 0;
    for (const auto value : raw) raw_bytes += value.size();

    const auto plain = penwise::shell::parse_call(text);
    const std::string command = plain ? plain->command : std::string();
    const std::string kept_before = kept_text(kept, command);
    const auto* before = kept.find(command, "contents");
    const std::size_t kept_bytes = before ? before->text.size() : 0;
    KeptArguments expected_kept = kept;
    const auto expected = penwise::shell::parse_framed_call(text, raw, expected_kept);

    const auto answer = penwise::shell::parse_framed_message(parts, staged, kept);
    if (answer && !answer->has_value()) {
      // A staging: nothing kept changes, the texts join the staging.
      if (kept_text(kept, command) != kept_before || staged.empty() != (mirror.empty() && own.empty())) std::abort();
      mirror.insert(mirror.end(), own.begin(), own.end());
      continue;
    }
    mirror.clear();
    if (!staged.empty()) std::abort();
    if (!answer) {
      if (kept_text(kept, command) != kept_before) std::abort();
      continue;
    }
    const auto& call = **answer;
    if (!expected || expected->args != call.args || kept_text(kept, command) != kept_text(expected_kept, command)) {
      std::abort();
    }
    if (!plain || call.args.size() < plain->args.size()) std::abort();
    if (const auto* contents = call.args.if_contains("contents");
        contents && !plain->args.contains("contents") && contents->as_string().size() > raw_bytes + kept_bytes) {
      std::abort();
    }
  }
  return 0;
}
