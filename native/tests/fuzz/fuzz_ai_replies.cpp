// The readers of AI provider and gateway replies: the reply rule with its caps' outcomes already
// decided, the gateway's error texts, billing records of headers and bodies, completion texts and
// models, catalogue entries and the key-echo guard. Input: one selector byte, header lines up to
// an empty line, then the body.

#include "ai/api_errors.h"
#include "ai/billing.h"
#include "ai/catalog_models.h"
#include "ai/completion_reply.h"
#include "ai/endpoints.h"
#include "ai/envelope.h"
#include "ai/generation_request.h"
#include "fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_set>

namespace {

using namespace penwise;

constexpr std::string_view kOperation = "27771868-c8e3-8241-a0a7-29e3269c6dde";
// Must keep sixteen entries, because the low four bits of the selector index it without a range
// check.
constexpr int kStatuses[] = {200, 201, 299, 400, 401, 402, 409, 429, 500, 502, 503, 504, 302, 418, 100, 599};

// Every sentence a reader gives reaches the page unchanged through the envelope.
void check_sentence(const std::string& sentence) {
  const boost::json::value envelope = envelope_result(Result<boost::json::value>(Failure{sentence}));
  if (envelope.at("error").at("message").as_string() != sentence) std::abort();
}

// A null body means the record is read from the headers alone. The one refusal allowed is an
// operation mismatch; an accepted record must carry kOperation, map to one of seven known statuses
// and give a message ending in the operation id and a full stop.
void check_billing(const platform::HttpHeaders& headers, const boost::json::value* body) {
  const auto record = parse_billing(headers, body, kOperation);
  if (!record) {
    // Aborting is how a broken rule is reported: the fuzzer saves the input that led to it.
    if (record.error() != kOperationMismatch) std::abort();
    return;
  }
  if (record->at("operationId").as_string() != kOperation) std::abort();
  const std::string_view status = billing_status(*record);
  if (status != "reserved" && status != "executing" && status != "settled" && status != "released" &&
      status != "pending" && status != "insufficient" && status != "unknown") {
    std::abort();
  }
  const std::string message = billing_status_message(boost::json::value(*record));
  check_sentence(message);
  if (!message.ends_with(std::string(kOperation) + ".")) std::abort();
}

void check_catalogue(const boost::json::object& body) {
  const boost::json::value* data = body.if_contains("data");
  if (data == nullptr || !data->is_array()) return;
  const std::unordered_set<std::string> listed = {"m-1", "gpt-4o"};
  // Runs the reader once without an availability list and once with a list of two ids, as the
  // outcome may differ between them.
  for (const auto* available : {static_cast<const std::unordered_set<std::string>*>(nullptr), &listed}) {
    const boost::json::array models = collect_catalog_models(data->get_array(), available);
    // Entries may be dropped but never invented, so the result cannot outgrow the input.
    if (models.size() > data->get_array().size()) std::abort();
    std::unordered_set<std::string> seen;
    for (const boost::json::value& model : models) {
      const std::string_view id = model.at("id").as_string();
      // emplace() reports false in second for an id already seen, so duplicates fail along with
      // invalid and reserved ids.
      if (!is_valid_model_id(id) || is_reserved_model_id(id) || !seen.emplace(id).second) std::abort();
      // Equal flags are the error: an available model must have no description, and an unavailable
      // one must have one.
      if (model.at("available").as_bool() == model.as_object().contains("description")) std::abort();
    }
  }
}

void check_completion(std::string_view provider, const boost::json::object& body, const platform::HttpHeaders& headers,
                      bool local) {
  const auto text = suggestion_text(provider, body, local);
  if (text) {
    // A reply without usable text has to be refused with a sentence, not passed on as blank text.
    if (is_blank(*text)) std::abort();
  } else {
    check_sentence(text.error());
  }
  if (const auto model = answering_model(body, headers)) {
    if (!is_valid_model_id(*model) || is_reserved_model_id(*model)) std::abort();
    // An alias is worth reporting only when it differs from the answering model, so an equal one
    // counts as a failure.
    if (const auto alias = model_alias(body, *model); alias && *alias == *model) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // Bits 0 to 3 choose the status, bits 4 and 5 the provider, bit 6 the local flag and bit 7 the
  // connection's last field. For example, 0x52 gives status 299 (index 2), "gateway", local on and
  // "sk".
  const std::uint8_t selector = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const platform::HttpHeaders headers = fuzz::take_headers(rest);
  const int status = kStatuses[selector & 0x0F];
  // Both remaining patterns, 0x00 and 0x30, select "openai".
  const std::string_view provider = (selector & 0x30) == 0x10   ? "gateway"
                                    : (selector & 0x30) == 0x20 ? "anthropic"
                                                                : "openai";
  const platform::HttpReply reply{status, headers, std::string(rest)};

  const auto read = read_api_response(platform::HttpResult(reply), provider);
  if (!read) {
    check_sentence(read.error());
    // A success status can still be refused for its body; the gateway's error texts are only
    // looked up for other statuses.
    if (status >= 200 && status <= 299) return 0;
    if (const auto body = error_reply_body(reply)) {
      if (const auto sentence = map_gateway_error(status, *body)) check_sentence(std::string(*sentence));
      const boost::json::value parsed(*body);
      // Error bodies can carry billing details as well, so they face the same record checks as
      // successful replies.
      check_billing(headers, &parsed);
    }
    return 0;
  }
  const boost::json::value body(read->body);
  // Checked first without and then with the body, so that headers which suffice alone are also
  // tried against what the body says.
  check_billing(headers, nullptr);
  check_billing(headers, &body);
  check_completion(provider, read->body, headers, (selector & 0x40) != 0);
  check_catalogue(read->body);
  const ResolvedConnection connection{"c", "c", std::string(provider), "https://api.example.com/v1",
                                      (selector & 0x80) != 0 ? "ollama" : "sk"};
  const auto guarded = guard_key_echo(body, connection, (selector & 0x40) != 0);
  // The guard may pass or refuse the body, but a refusal must use its one fixed sentence.
  if (!guarded && guarded.error() != kKeyEchoRefused) std::abort();
  return 0;
}
