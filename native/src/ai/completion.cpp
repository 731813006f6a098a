#include "ai/completion.h"

#include "ai/api_errors.h"
#include "ai/billing.h"
#include "ai/endpoints.h"
#include "ai/generation_request.h"
#include "ai/local_runtime.h"
#include "ai/pattern_cache.h"
#include "ai/prompts.h"
#include "platform/text.h"
#include "platform/utf16.h"

#include <boost/json/array.hpp>
#include <boost/json/serialize.hpp>

#include <ctime>

namespace penwise {

namespace {

constexpr std::size_t kMaxRequestBody = 512'000;
constexpr std::size_t kCompletionCap = 1'000'000;
constexpr std::size_t kMaxSuggestion = 64'000;
constexpr std::size_t kMaxAlias = 160;
// The model named in the gateway's routing note.
constexpr std::string_view kRoutePattern = R"re((?:^|[,;\p{White_Space}])model=([^,;\p{White_Space}]+))re";

std::string_view member_text(const boost::json::object& object, std::string_view key) {
  const boost::json::value* member = object.if_contains(key);
  return member != nullptr && member->is_string() ? std::string_view(member->get_string()) : std::string_view();
}

bool is_success(int status) { return status >= 200 && status <= 299; }

// The reply's text, or the sentence that refuses the reply.
Result<std::string> suggestion_text(std::string_view provider, const boost::json::object& body, bool local) {
  if (provider == "anthropic") {
    if (member_text(body, "stop_reason") == "max_tokens") return fail(kReplyCutOff);
    const boost::json::value* content = body.if_contains("content");
    if (content == nullptr || !content->is_array()) return fail(kNoTextSuggestion);
    std::string text;
    bool first = true;
    for (const boost::json::value& block : content->get_array()) {
      if (!block.is_object() || member_text(block.get_object(), "type") != "text") continue;
      const boost::json::value* piece = block.get_object().if_contains("text");
      if (piece == nullptr || !piece->is_string()) continue;
      if (!first) text += '\n';
      first = false;
      text += std::string_view(piece->get_string());
    }
    return text;
  }
  const boost::json::value* choices = body.if_contains("choices");
  if (choices == nullptr || !choices->is_array() || choices->get_array().empty() ||
      !choices->get_array().front().is_object()) {
    return fail(kNoTextSuggestion);
  }
  const boost::json::object& choice = choices->get_array().front().get_object();
  if (member_text(choice, "finish_reason") == "length") return fail(local ? kLocalReplyCutOff : kReplyCutOff);
  const boost::json::value* message = choice.if_contains("message");
  const boost::json::value* content = message != nullptr && message->is_object() ? message->get_object().if_contains("content") : nullptr;
  if (content == nullptr || !content->is_string()) return fail(kNoTextSuggestion);
  return std::string(content->get_string());
}

bool is_model_name(const boost::json::value& value) {
  return is_valid_model_id(value) && !is_reserved_model_id(value.get_string());
}

// The reply's own `model` when it names a concrete model, else the model of the routing note.
std::optional<std::string> answering_model(const boost::json::object& body, const platform::HttpHeaders& headers) {
  if (const boost::json::value* model = body.if_contains("model"); model != nullptr && is_model_name(*model)) {
    return std::string(model->get_string());
  }
  const auto route = platform::find_header(headers, "x-morvane-route");
  if (!route || !header_text(*route)) return std::nullopt;
  const auto found = cached_regex(kRoutePattern).find(*route);
  if (!found || !found->groups[1]) return std::nullopt;
  const boost::json::value candidate(*found->groups[1]);
  if (!is_model_name(candidate)) return std::nullopt;
  return std::string(*found->groups[1]);
}

std::optional<std::string> model_alias(const boost::json::object& catalog, std::string_view model) {
  const boost::json::value* models = catalog.if_contains("models");
  if (models == nullptr || !models->is_array()) return std::nullopt;
  for (const boost::json::value& entry : models->get_array()) {
    if (!entry.is_object() || member_text(entry.get_object(), "id") != model) continue;
    const boost::json::value* name = entry.get_object().if_contains("name");
    if (name == nullptr || !name->is_string()) return std::nullopt;
    const std::string_view alias = platform::trim_white_space(name->get_string());
    const bool control = std::any_of(alias.begin(), alias.end(), [](char c) {
      const auto byte = static_cast<unsigned char>(c);
      return byte < 0x20 || byte == 0x7F;
    });
    if (alias.empty() || alias == model || platform::utf16_length(alias) > kMaxAlias || control) return std::nullopt;
    return std::string(alias);
  }
  return std::nullopt;
}

// UTC with milliseconds and "Z", e.g. 2025-03-01T09:04:05.123Z.
std::string timestamp(std::chrono::system_clock::time_point now) {
  const auto milliseconds = std::chrono::floor<std::chrono::milliseconds>(now);
  const auto seconds = std::chrono::floor<std::chrono::seconds>(milliseconds);
  const std::time_t whole = std::chrono::system_clock::to_time_t(seconds);
  std::tm utc{};
  gmtime_r(&whole, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, ".%03dZ", static_cast<int>((milliseconds - seconds).count()));
  return std::string(text) + fraction;
}

}  // namespace

base::Task<Result<boost::json::object>> chat_completion(CompletionInput input, ProviderContext context, std::stop_token stop) {
  const ResolvedConnection& connection = input.connection;
  const boost::json::object& request = input.request.as_object();
  const boost::json::object& catalog = *input.catalog;
  ExchangeReport& report = *input.report;
  const bool local = catalog.contains("localRuntime");

  auto prompt = build_prompt(input.request);
  if (!prompt) co_return prompt.failure();
  bool thinking_off = false;
  if (local) {
    auto probing = local_model_can_stop_thinking(connection, context, std::string(member_text(request, "modelId")), stop);
    thinking_off = co_await std::move(probing);
  }
  auto headers = auth_headers(connection);
  if (!headers) co_return headers.failure();
  const boost::json::object body = completion_body(connection.provider, request, *prompt, thinking_off);
  if (input.operation_id) {
    auto added = add_gateway_headers(*headers, *input.operation_id, input.time_left, member_text(request, "mode"));
    if (!added) co_return added.failure();
  }
  std::string serialised = boost::json::serialize(body);
  if (serialised.size() > kMaxRequestBody) co_return fail(kAiRequestTooLarge);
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
  if (status == 0) co_return fail(kApiUnreachable);
  report.record_status(static_cast<std::uint16_t>(status));
  if (connection.id == kAccountConnectionId && status == 401) co_return fail(kSessionExpired);
  const platform::HttpHeaders& reply_headers = sent ? sent.reply().headers : sent.error().headers;
  if (input.operation_id) {
    auto billing = parse_billing(reply_headers, nullptr, *input.operation_id);
    if (!billing) co_return billing.failure();
    report.record_billing(std::move(billing).value());
    // A refused gateway request may still have reserved or charged Plinks: its body says so.
    if (sent && !is_success(status)) {
      if (const auto error_body = error_reply_body(sent.reply())) {
        const boost::json::value parsed(*error_body);
        auto from_body = parse_billing(reply_headers, &parsed, *input.operation_id);
        if (!from_body) co_return from_body.failure();
        report.record_billing(std::move(from_body).value());
      }
    }
  }
  auto reply = read_api_response(sent, connection.provider);
  if (!reply) co_return reply.failure();
  if (input.operation_id) {
    const boost::json::value parsed(reply->body);
    auto from_body = parse_billing(reply->headers, &parsed, *input.operation_id);
    if (!from_body) co_return from_body.failure();
    report.record_billing(std::move(from_body).value());
  }

  auto text = suggestion_text(connection.provider, reply->body, local);
  if (!text) co_return text.failure();
  if (is_blank(*text)) co_return fail(kNoTextSuggestion);
  if (platform::utf16_length(*text) > kMaxSuggestion) co_return fail(kSuggestionTooLong);
  const std::optional<std::string> model = answering_model(reply->body, reply->headers);
  if (!model) co_return fail(kModelNotNamed);
  if (connection.provider == "gateway" && member_text(request, "mode") == "connector" &&
      *model != member_text(request, "modelId")) {
    co_return fail(kGatewaySwitchedModel);
  }

  boost::json::object result{{"requestId", member_text(request, "requestId")},
                      {"connectionId", connection.id},
                      {"mode", member_text(request, "mode")},
                      {"text", std::move(*text)},
                      {"model", *model}};
  if (const auto alias = model_alias(catalog, *model)) result["modelAlias"] = *alias;
  result["createdAt"] = timestamp(context.wall_clock());
  if (auto billing = report.read().billing) result["billing"] = std::move(*billing);
  boost::json::value answer(std::move(result));
  const bool exempt = is_local_runtime(connection, catalog, context.local_runtime_port);
  if (auto guarded = guard_key_echo(answer, connection, exempt); !guarded) co_return guarded.failure();
  co_return std::move(answer.get_object());
}

}  // namespace penwise
