// The http(s) address parser, alone and against a base.

#include "platform/url.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

using penwise::platform::parse_url;
using penwise::platform::Url;

// A parsed address keeps its shape, and its serialisation parses to the same serialisation.
void check(const std::optional<Url>& url) {
  if (!url) return;
  if (url->scheme != "http" && url->scheme != "https") std::abort();
  if (url->host.empty() || url->path.empty() || url->path[0] != '/') std::abort();
  const std::string href = url->href();
  const std::optional<Url> again = parse_url(href);
  if (!again || again->href() != href) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  static const Url base = *parse_url("https://api.example/v1/models?x#y");
  check(parse_url(input));
  check(parse_url(input, base));
  return 0;
}
