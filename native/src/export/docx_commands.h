#pragma once

// `save_docx`: the page's finished DOCX, checked again here, written where the user chooses. The
// bytes arrive as standard Base64 text, one JSON string instead of one JSON number per byte.

#include "base/result.h"
#include "base/runtime.h"
#include "documents/document_commands.h"
#include "shell/ipc.h"

#include <boost/json/value.hpp>

#include <string>
#include <string_view>
#include <tuple>

namespace penwise {

inline constexpr std::string_view kInvalidDocxSaveRequest = "DOCX kayıt isteği geçersiz.";

struct DocxSaveRequest {
  std::string bytes;  // decoded
  std::string suggested_name;
  std::string document_id;
};

// The arguments `bytes` (Base64), `suggestedName` and `documentId`; the shell's refusal for a
// missing one or one of the wrong type, and for bytes that are not strict Base64.
Result<std::tuple<DocxSaveRequest>> docx_save_arguments(shell::Invocation& call);

base::Task<Result<boost::json::value>> save_docx(DocumentCommandContext context, DocxSaveRequest request);

}  // namespace penwise
