#pragma once

// The help assistant's question: one trimmed question sent to the maker's help service, its answer
// checked before it reaches the page. Only the question leaves the computer.

#include "base/result.h"
#include "base/runtime.h"
#include "help/help_commands.h"
#include "platform/http_client.h"

#include <boost/json/value.hpp>

#include <string_view>

namespace penwise {

inline constexpr std::string_view kInvalidHelpRequest = "Geçersiz yardım isteği.";
inline constexpr std::string_view kInvalidHelpQuestion = "Yardım sorunuzu yazın. Soru en fazla 500 karakter olabilir.";
inline constexpr std::string_view kUnsupportedHelpReply = "Yardım yanıtının biçimi desteklenmiyor.";

// POST {help base}/v1/help/ask with {"question": …}.
Result<platform::HttpRequest> build_help_request(const HelpBackend& help, std::string_view question);

// {answer, model, cached} with the texts trimmed; every other member is dropped.
Result<boost::json::value> parse_help_reply(const boost::json::value& reply);

// The `HelpAnswer` for {requestId, question}, or the sentence that ended the question.
base::Task<Result<boost::json::value>> ask_help_value(HelpBackend help, boost::json::value request);

// The command `ask_help`, after the window guard: the answer in the envelope.
base::Task<Result<boost::json::value>> ask_help(HelpBackend help, boost::json::value request);

}  // namespace penwise
