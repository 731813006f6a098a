/*
 * Takes a DOCX export from the page's call to a save panel. The arguments are decoded first, then
 * `save_docx` checks the id, the name's length and the archive's structure, in that order. A
 * request that fails a check is answered before a panel is described, and the bytes move on to
 * `save_export` only after the last check.
 */
#include "export/docx_commands.h"

#include "export/docx_storage.h"
#include "platform/text.h"

#include <algorithm>
#include <utility>

namespace penwise {

namespace {

namespace json = boost::json;

constexpr std::size_t kMaxDocumentIdBytes = 80;
constexpr std::size_t kMaxSuggestedNameCharacters = 200;

bool is_document_id(std::string_view id) {
  return !id.empty() && id.size() <= kMaxDocumentIdBytes && std::ranges::all_of(id, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// At most `limit` Unicode scalar values, counting each ill-formed byte as one.
bool has_at_most_characters(std::string_view utf8, std::size_t limit) {
  std::size_t at = 0;
  // The limit is tested before a character is read: a name of 200 characters ends the loop with
  // `count` at 200 and passes, while a 201st enters the body and fails without the rest being
  // scanned.
  for (std::size_t count = 0; at < utf8.size(); ++count) {
    if (count == limit) return false;
    platform::next_code_point(utf8, at);
  }
  return true;
}

}  // namespace

// The first argument that fails, in the order bytes, name, id, decides the answer.
Result<std::tuple<DocxSaveRequest>> docx_save_arguments(shell::Invocation& call) {
  auto decoded = export_bytes_argument(call);
  if (!decoded) return decoded.failure();
  auto name = call.arg<std::string>("suggestedName");
  if (!name) return name.failure();
  auto id = call.arg<std::string>("documentId");
  if (!id) return id.failure();
  return std::tuple<DocxSaveRequest>{DocxSaveRequest{std::move(decoded).value(), std::move(name).value(), std::move(id).value()}};
}

base::Task<Result<json::value>> save_docx(DocumentCommandContext context, DocxSaveRequest request) {
  if (!is_document_id(request.document_id) ||
      !has_at_most_characters(request.suggested_name, kMaxSuggestedNameCharacters)) {
    co_return fail(kInvalidDocxSaveRequest);
  }
  if (auto valid = check_docx_archive(request.bytes); !valid) co_return valid.failure();
  shell::SavePanel panel{"Word belgesi olarak dışa aktar", {"Word belgesi", {"docx"}},
                         default_file_name(request.suggested_name) + ".docx"};
  auto saving = save_export(std::move(context), std::move(panel), std::move(request.bytes), save_docx_file);
  co_return co_await std::move(saving);
}

}  // namespace penwise
