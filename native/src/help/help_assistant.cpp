/*
 * Turns the page's question into a request to the help service and the service's reply into a
 * small, fixed answer. ask_help_value checks the id, the question and the client in that order, so
 * bad input is refused before anything is registered or sent; send_help_request then does the
 * exchange, and parse_help_reply rebuilds the answer from the checked members. ask_help wraps
 * whichever result comes out, success or failure, in the envelope.
 */
#include "help/help_assistant.h"

#include "platform/text.h"
#include "platform/url.h"

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include <string>
#include <utility>

namespace penwise {

namespace {

constexpr std::size_t kMaxQuestionUnits = 500;
constexpr std::size_t kMaxAnswerUnits = 32'000;
constexpr std::size_t kMaxModelUnits = 300;

// Null when the member is missing or not a string; otherwise it points into `object` and lives no
// longer than that.
const boost::json::string* string_member(const boost::json::object& object, std::string_view key) {
  const boost::json::value* member = object.if_contains(key);
  return member != nullptr ? member->if_string() : nullptr;
}

}  // namespace

Result<platform::HttpRequest> build_help_request(const HelpBackend& help, std::string_view question) {
  platform::HttpRequest request;
  request.method = platform::HttpMethod::post;
  request.url = help.services.help_base + "/v1/help/ask";
  // A malformed base address is reported as a failure to connect, before any exchange starts.
  if (!platform::parse_url(request.url)) return fail(cannot_connect_text(HelpRequestKind::help));
  request.headers = {{"Accept", "application/json"},
                     {"Cache-Control", "no-store"},
                     {"Content-Type", "application/json"}};
  request.body = boost::json::serialize(boost::json::object{{"question", question}});
  return request;
}

Result<boost::json::value> parse_help_reply(const boost::json::value& reply) {
  const auto* object = reply.if_object();
  const auto* answer = object ? string_member(*object, "answer") : nullptr;
  const auto* model = object ? string_member(*object, "model") : nullptr;
  const auto* cached = object ? object->if_contains("cached") : nullptr;
  // The null tests come first and guard the dereferences after them. An answer may span lines; a
  // model name may not.
  if (!answer || !model || !cached || !cached->is_bool() || !valid_text(*answer, kMaxAnswerUnits, true) ||
      !valid_text(*model, kMaxModelUnits, false)) {
    return fail(kUnsupportedHelpReply);
  }
  return boost::json::value(boost::json::object{{"answer", platform::trim_white_space(*answer)},
                                                {"model", platform::trim_white_space(*model)},
                                                {"cached", cached->as_bool()}});
}

base::Task<Result<boost::json::value>> ask_help_value(HelpBackend help, boost::json::value request) {
  const auto* object = request.if_object();
  const auto* id = object ? string_member(*object, "requestId") : nullptr;
  if (!id || !is_help_request_id(*id)) co_return fail(kInvalidHelpRequest);
  const auto* question = string_member(*object, "question");
  // Checked before trimming, so that a control character at either end counts too.
  if (!question || has_control_characters(*question, true)) co_return fail(kInvalidHelpQuestion);
  const std::string_view trimmed = platform::trim_script_white_space(*question);
  if (!valid_text(trimmed, kMaxQuestionUnits, true)) co_return fail(kInvalidHelpQuestion);
  // Only tests that a client exists; send_help_request uses the one in `help`.
  if (auto client = help_client(help, HelpRequestKind::help); !client) co_return client.failure();
  auto built = build_help_request(help, trimmed);
  if (!built) co_return built.failure();
  auto sending = send_help_request(help, HelpRequestKind::help, std::string(*id), std::move(built).value());
  const auto reply = co_await std::move(sending);
  if (!reply) co_return reply.failure();
  co_return parse_help_reply(*reply);
}

base::Task<Result<boost::json::value>> ask_help(HelpBackend help, boost::json::value request) {
  auto asking = ask_help_value(std::move(help), std::move(request));
  const auto answer = co_await std::move(asking);
  co_return envelope_help_result(answer);
}

}  // namespace penwise
