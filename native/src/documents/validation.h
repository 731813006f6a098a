#pragma once

// The back end's own check of document and workspace records, of native document files and of
// every save request. A check passes or gives one fixed sentence; it never rebuilds a record, so the
// caller stores exactly the text it was given (keys not tested here included).

#include "base/result.h"

#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace penwise {

inline constexpr std::size_t kMaxDocumentFileBytes = 8'000'000;
inline constexpr std::size_t kMaxWorkspaceBytes = 32'000'000;

// The parsed value of `bytes` after the guards on size, nesting (64 levels) and number of values
// (1,000,000: the root, every array and object, every element and member value), built in `storage`.
Result<boost::json::value> parse_limited_json(std::string_view bytes, std::size_t limit,
                                              boost::json::storage_ptr storage = {});

// The document's id, or the sentence of the first failing check.
Result<std::string> validate_document(const boost::json::value& document);

// The `newsSources` list of a document; fails with "Haber kaynağının künyesi geçersiz.".
Result<void> validate_news_sources(const boost::json::value& sources);

// A native document file; with `expected_id`, its document must carry that id.
Result<void> validate_document_file(std::string_view bytes,
                                    std::optional<std::string_view> expected_id = std::nullopt);

// The whole text of "workspace.json".
Result<void> validate_workspace(std::string_view bytes);

// A `save_document` request: its contents for the format "txt", "penwise" or "html".
Result<void> validate_save_request(std::string_view contents, std::string_view format,
                                   std::string_view document_id);

// 1 to 80 bytes, each an ASCII letter, an ASCII digit or "-".
bool is_document_id(std::string_view id);

// True for the native file extensions "penw" and "penwise", in any ASCII case.
bool is_native_extension(std::string_view extension);

}  // namespace penwise
