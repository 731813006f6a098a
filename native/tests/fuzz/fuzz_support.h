#pragma once

// What the targets share: the check that turns a broken property into a finding, and the header
// lines a reply's input begins with.

#include "platform/http_client.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace penwise::fuzz {

inline void require(bool condition) {
  if (!condition) std::abort();
}

// Lines "name:value"; a line without a colon is skipped.
inline platform::HttpHeaders header_lines(std::string_view text) {
  platform::HttpHeaders headers;
  while (!text.empty()) {
    const std::string_view line = text.substr(0, text.find('\n'));
    text.remove_prefix(std::min(text.size(), line.size() + 1));
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) headers.emplace_back(line.substr(0, colon), line.substr(colon + 1));
  }
  return headers;
}

// The header lines before the first empty line, taken off the front of `input`; none when there
// is no empty line.
inline platform::HttpHeaders take_headers(std::string_view& input) {
  const auto end = input.find("\n\n");
  if (end == std::string_view::npos) return {};
  platform::HttpHeaders headers = header_lines(input.substr(0, end));
  input.remove_prefix(end + 2);
  return headers;
}

}  // namespace penwise::fuzz
