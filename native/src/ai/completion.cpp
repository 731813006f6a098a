/*
 * Carries out one completion exchange from prompt to finished result. All checks that need no
 * reply come before the request is marked as dispatched, so an earlier failure cannot have cost
 * anything. From then on the status and billing go into the shared report as soon as they are
 * known, ahead of the checks that may still reject the reply. The flow can therefore explain a
 * charge even when no text comes back.
 */
#include "ai/completion.h"

#include "ai/api_errors.h"
#include "ai/billing.h"
#include "ai/endpoints.h"
#include "ai/json_members.h"
#include "ai/local_runtime.h"
#include "ai/prompts.h"

#include <boost/json/array.hpp>
#include <boost/json/serialize.hpp>

#include <ctime>

namespace penwise {

namespace {

constexpr std::size_t kMaxRequestBody = 512'000;
constexpr std::size_t kCompletionCap = 1'000'000;

bool is_success(int status) { return status >= 200 && status <= 299; }

// UTC with milliseconds and "Z", e.g. 2025-03-01T09:04:05.123Z.
std::string timestamp(std::chrono::system_clock::time_point now) {
  // Flooring rounds towards the past, so the fraction below stays between 0 and 999 even for times
  // before 1970.
  const auto milliseconds = std::chrono::floor<std::chrono::milliseconds>(now);
  const auto seconds = std::chrono::floor<std::chrono::seconds>(milliseconds);
  const std::time_t whole = std::chrono::system_clock::to_time_t(seconds);
  std::tm utc{};
  // The reentrant form writes into the local struct instead of a buffer shared between threads.
  gmtime_r(&whole, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  char fraction[8];
  // The padding keeps three digits: 45 milliseconds become ".045Z".
  std::snprintf(fraction, sizeof fraction, ".%03dZ", static_cast<int>((milliseconds - seconds).count()));
  return std::string(text) + fraction;
}

}  // namespace

base::Task<Result<boost::json::object>> chat_completion(CompletionInput input, ProviderContext context,
                                                        std::stop_token stop) {
  // These references point into the coroutine's own parameter, which lives in its frame, so they
  // stay valid across each co_await.
  const ResolvedConnection& connection = input.connection;
  const boost::json::object& request = input.request.as_object();
  const boost::json::object& catalog = *input.catalog;
  ExchangeReport& report = *input.report;
  const bool local = catalog.contains("localRuntime");

  auto prompt = build_prompt(input.request);
  if (!prompt) co_return prompt.failure();
  bool thinking_off = false;
  // Only a local runtime is asked whether the model can stop thinking; this costs an extra
  // exchange before the completion.
  if (local) {
    auto probing =
        local_model_can_stop_thinking(connection, context, std::string(member_text(request, "modelId")), stop);
    thinking_off = co_await std::move(probing);
  }
  auto headers = auth_headers(connection);
  if (!headers) co_return headers.failure();
  const boost::json::object body = completion_body(connection.provider, request, *prompt, thinking_off);
  // The operation id is what marks a gateway exchange here; without it neither gateway headers nor
  // billing are handled.
  if (input.operation_id) {
    auto added = add_gateway_headers(*headers, *input.operation_id, input.time_left, member_text(request, "mode"));
    if (!added) co_return added.failure();
  }
  std::string serialised = boost::json::serialize(body);
  // The limit applies to the serialised bytes, the size that is really sent.
  if (serialised.size() > kMaxRequestBody) co_return fail(kAiRequestTooLarge);
  // The probe above may have suspended for a while, during which the settings could change. The
  // check sits after that wait, and nothing else is awaited before the send, so stale credentials
  // are not used.
  if (read_generation(*context.requests) != input.generation_snapshot) co_return fail(kConnectionSettingsChanged);

  auto client = shared_http_client(*context.requests);
  if (!client) co_return client.failure();
  auto address = endpoint_url(connection, connection.provider == "anthropic" ? "messages" : "chat/completions");
  if (!address) co_return address.failure();
  platform::HttpRequest post;
  post.method = platform::HttpMethod::post;
  post.url = address->href();
  post.headers = std::move(headers).value();
  post.body = std::move(serialised);
  post.stop = stop;
  cap_reply(post, kCompletionCap);
  // Only now can the request reach the provider: a failure before leaves nothing to bill.
  report.mark_dispatched();
  auto sending = (*client)->send(std::move(post));
  const platform::HttpResult sent = co_await std::move(sending);

  const int status = sent ? sent.reply().status : sent.error().status;
  // The report keeps no status in this case, which billing_follow_up reads as an open charge that
  // needs a receipt.
  if (status == 0) co_return fail(kApiUnreachable);
  // Recorded before any further exit, so that a later failure can still be judged by its status.
  report.record_status(static_cast<std::uint16_t>(status));
  if (connection.id == kAccountConnectionId && status == 401) co_return fail(kSessionExpired);
  const platform::HttpHeaders& reply_headers = sent ? sent.reply().headers : sent.error().headers;
  if (input.operation_id) {
    // The headers are parsed alone first, which leaves a billing record even if the body turns out
    // to be unreadable.
    auto billing = parse_billing(reply_headers, nullptr, *input.operation_id);
    if (!billing) co_return billing.failure();
    report.record_billing(std::move(billing).value());
    // A refused gateway request may still have reserved or charged Plinks: its body says so.
    if (sent && !is_success(status)) {
      if (const auto error_body = error_reply_body(sent.reply())) {
        const boost::json::value parsed(*error_body);
        // The same headers are passed again with the body, so contradictions between the two are
        // noticed.
        auto from_body = parse_billing(reply_headers, &parsed, *input.operation_id);
        if (!from_body) co_return from_body.failure();
        report.record_billing(std::move(from_body).value());
      }
    }
  }
  // Refused requests end here, after their billing has been recorded.
  auto reply = read_api_response(sent, connection.provider);
  if (!reply) co_return reply.failure();
  if (input.operation_id) {
    // The body is copied because the text and the model are still read from it below.
    const boost::json::value parsed(reply->body);
    auto from_body = parse_billing(reply->headers, &parsed, *input.operation_id);
    if (!from_body) co_return from_body.failure();
    report.record_billing(std::move(from_body).value());
  }

  auto text = suggestion_text(connection.provider, reply->body, local);
  if (!text) co_return text.failure();
  const std::optional<std::string> model = answering_model(reply->body, reply->headers);
  if (!model) co_return fail(kModelNotNamed);
  // Connector mode promises the chosen model, and the comparison is exact: "openai/x" for a
  // requested "x" counts as a switch. Router mode may answer with another model.
  if (connection.provider == "gateway" && member_text(request, "mode") == "connector" &&
      *model != member_text(request, "modelId")) {
    co_return fail(kGatewaySwitchedModel);
  }

  boost::json::object result{{"requestId", member_text(request, "requestId")},
                             {"connectionId", connection.id},
                             {"mode", member_text(request, "mode")},
                             {"text", std::move(*text)},
                             {"model", *model}};
  // The alias is left out when the catalogue has no usable name that differs from the id.
  if (const auto alias = model_alias(catalog, *model)) result["modelAlias"] = *alias;
  result["createdAt"] = timestamp(context.wall_clock());
  if (auto billing = report.read().billing) result["billing"] = std::move(*billing);
  boost::json::value answer(std::move(result));
  const bool exempt = is_local_runtime(connection, catalog, context.local_runtime_port);
  // The guard sees the complete result, including the model's text and the billing record, so
  // members added after it would go unchecked.
  if (auto guarded = guard_key_echo(answer, connection, exempt); !guarded) co_return guarded.failure();
  co_return std::move(answer.get_object());
}

}  // namespace penwise
