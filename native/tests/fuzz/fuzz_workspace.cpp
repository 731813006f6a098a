// The reader of "workspace.json": the guarded parse and the workspace check.

#include "documents/validation.h"

#include <boost/json/parse.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

std::size_t depth_of(const boost::json::value& root) {
  std::size_t deepest = 0;
  std::vector<std::pair<const boost::json::value*, std::size_t>> pending{{&root, 0}};
  while (!pending.empty()) {
    const auto [value, depth] = pending.back();
    pending.pop_back();
    if (value->is_structured()) deepest = std::max(deepest, depth + 1);
    if (const auto* array = value->if_array()) {
      for (const auto& element : *array) pending.push_back({&element, depth + 1});
    } else if (const auto* object = value->if_object()) {
      for (const auto& member : *object) pending.push_back({&member.value(), depth + 1});
    }
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto parsed = penwise::parse_limited_json(bytes, penwise::kMaxWorkspaceBytes);
  const auto valid = penwise::validate_workspace(bytes);
  // The workspace check answers the parse's own sentence when the parse fails.
  if (!parsed && (valid || valid.error() != parsed.error())) std::abort();

  // A text the parser reads is refused exactly when it nests deeper than 64, as too deep: the byte
  // scan agrees with the real nesting.
  boost::json::parse_options options;
  options.max_depth = 10'000;
  boost::json::error_code ec;
  const boost::json::value plain = boost::json::parse(bytes, ec, {}, options);
  if (!ec) {
    const bool too_deep = depth_of(plain) > 64;
    if (too_deep == parsed.ok() || (too_deep && parsed.error() != "Belge yapısı çok derin.")) std::abort();
  }

  if (parsed) {
    if (const auto* object = parsed->if_object()) {
      if (const auto* documents = object->if_contains("documents"); documents && documents->is_array()) {
        for (const auto& document : documents->get_array()) (void)penwise::validate_document(document);
      }
    }
  }
  return 0;
}
