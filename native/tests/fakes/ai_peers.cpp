/*
 * Turns plain test values into scripted HTTP replies and binds them to the routes of fake peers.
 * The reply builders all end in json_reply, which serializes the body and adds the content type.
 * Each constructor sets up its peer's transport or certificate first, then registers fixed replies
 * with peer.on; replies that depend on the request, such as model pages and receipts, come from
 * peer.handle lambdas that return nullopt for requests they do not serve. The gateway's
 * completions and receipts get no reply from its constructor, so a test scripts them before its
 * client asks.
 */
#include "tests/fakes/ai_peers.h"

#include <boost/json/serialize.hpp>

#include <charconv>
#include <optional>

namespace penwise::testing {

namespace {

namespace json = boost::json;

constexpr std::string_view kReceiptPrefix = "/api/billing/operations/";

// The value of one query parameter of a request target; nothing when it is absent.
std::optional<std::string> query_value(std::string_view target, std::string_view name) {
  // Values come back as they stand in the target, without percent-decoding. For
  // "/v1/models?limit=1000&after_id=claude-1-2" and "after_id", the first pass drops "limit=1000&"
  // and the second returns "claude-1-2".
  const auto start = target.find('?');
  if (start == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(start + 1);
  while (!query.empty()) {
    const std::string_view pair = query.substr(0, query.find('&'));
    // A bare name without '=' must be ruled out: npos + 1 wraps to 0, so the whole pair would be
    // returned as its value.
    if (pair.substr(0, pair.find('=')) == name && pair.find('=') != std::string_view::npos) {
      return std::string(pair.substr(pair.find('=') + 1));
    }
    // The last pair has no '&' after it, so removing its size plus one would run past the end of
    // the view.
    if (pair.size() == query.size()) break;
    query.remove_prefix(pair.size() + 1);
  }
  return std::nullopt;
}

json::array model_entries(const std::vector<std::string>& ids) {
  json::array entries;
  for (const auto& id : ids) entries.push_back(json::object{{"id", id}, {"object", "model"}});
  return entries;
}

}  // namespace

ScriptedReply json_reply(int status, const json::value& body, PeerHeaders headers) {
  ScriptedReply reply = ScriptedReply::text(status, json::serialize(body));
  reply.headers = std::move(headers);
  // Appended after the caller's headers, so callers pass only their extra ones.
  reply.headers.emplace_back("Content-Type", "application/json");
  return reply;
}

ScriptedReply chat_reply(std::string_view text, std::string_view model, std::string_view finish_reason) {
  return json_reply(
      200,
      json::object{
          {"id", "chatcmpl-1"},
          {"model", model},
          {"choices", json::array{json::object{{"index", 0},
                                               {"finish_reason", finish_reason},
                                               {"message", json::object{{"role", "assistant"}, {"content", text}}}}}}});
}

ScriptedReply messages_reply(const std::vector<std::string>& texts, std::string_view model,
                             std::string_view stop_reason) {
  json::array content;
  for (const auto& text : texts) content.push_back(json::object{{"type", "text"}, {"text", text}});
  return json_reply(200, json::object{{"id", "msg_1"},
                                      {"type", "message"},
                                      {"model", model},
                                      {"stop_reason", stop_reason},
                                      {"content", std::move(content)}});
}

ScriptedReply models_reply(const std::vector<std::string>& ids) {
  return json_reply(200, json::object{{"object", "list"}, {"data", model_entries(ids)}});
}

FakeOpenAiServer::FakeOpenAiServer(const TestAuthority& authority, std::vector<std::string> models)
    : peer(authority.issue_for_loopback()) {
  peer.on("GET", "/v1/models", models_reply(models));
  // With no models the list is empty, yet completions still name a model.
  peer.on("POST", "/v1/chat/completions", chat_reply("Merhaba dünya.", models.empty() ? "gpt-4o" : models.front()));
}

FakeAnthropic::FakeAnthropic(const TestAuthority& authority, std::size_t pages, std::size_t per_page,
                             bool more_after_last)
    : peer(authority.issue_for_loopback()) {
  // The captures are copies, because the lambda runs for requests that arrive after the
  // constructor has returned.
  peer.handle([pages, per_page, more_after_last](const RecordedRequest& request) -> std::optional<ScriptedReply> {
    if (request.method != "GET" || !request.target.starts_with("/v1/models?")) return std::nullopt;
    std::size_t page = 1;
    if (const auto after = query_value(request.target, "after_id")) {
      // "claude-<page>-<n>": the next page follows the one that id ends.
      const auto dash = after->find('-', 7);
      // Index 7 is just past "claude-". For "claude-2-50" the next dash is at 8, so "2" is parsed
      // and page becomes 3; without after_id it stays 1.
      std::from_chars(after->data() + 7, after->data() + dash, page);
      ++page;
    }
    std::vector<std::string> ids;
    for (std::size_t n = 1; n <= per_page; ++n)
      ids.push_back("claude-" + std::to_string(page) + "-" + std::to_string(n));
    // Needs per_page of at least 1, since front() and back() are read from ids. With pages = 2,
    // page 1 reports more and page 2 does not, unless more_after_last keeps it true.
    json::object body{{"data", model_entries(ids)},
                      {"has_more", more_after_last || page < pages},
                      {"first_id", ids.front()},
                      {"last_id", ids.back()}};
    return json_reply(200, body);
  });
  peer.on("POST", "/v1/messages", messages_reply({"Merhaba"}, "claude-1-1"));
}

namespace {

IssuedCertificate loopback_and(const TestAuthority& authority, const std::vector<std::string>& host_names) {
  // "IP:::1" is the prefix "IP:" followed by the IPv6 loopback address "::1".
  std::vector<std::string> names = {"IP:127.0.0.1", "IP:::1", "DNS:localhost"};
  for (const auto& host : host_names) names.push_back("DNS:" + host);
  return authority.issue(names);
}

}  // namespace

FakeGateway::FakeGateway(const TestAuthority& authority, std::vector<std::string> models,
                         const std::vector<std::string>& host_names)
    : peer(loopback_and(authority, host_names)) {
  peer.on("GET", "/v1/models", models_reply(models));
  // Same entries as the model list, but under "models" instead of "data".
  peer.on("GET", "/v1/catalog", json_reply(200, json::object{{"models", model_entries(models)}}));
}

void FakeGateway::answer_completion(int status, PeerHeaders headers, const json::value& body) {
  peer.on("POST", "/v1/chat/completions", json_reply(status, body, std::move(headers)));
}

void FakeGateway::answer_receipt(ReceiptMode mode, std::string_view status, int charged,
                                 std::chrono::milliseconds delay) {
  // status is copied into a string because the view's text may be gone when a request comes in.
  peer.handle([mode, status = std::string(status), charged,
               delay](const RecordedRequest& request) -> std::optional<ScriptedReply> {
    if (request.method != "GET" || !request.target.starts_with(kReceiptPrefix)) return std::nullopt;
    if (mode == ReceiptMode::missing) return ScriptedReply::text(404, "");
    std::string operation = request.target.substr(kReceiptPrefix.size());
    // The replacement id goes into both the body and the header, so the receipt agrees with itself
    // but not with the requested operation.
    if (mode == ReceiptMode::mismatched) operation = "00000000-0000-4000-8000-000000000000";
    ScriptedReply reply = json_reply(
        200, json::object{{"billing_operation_id", operation}, {"billing_status", status}, {"charged_attach", charged}},
        {{"x-morvane-operation-id", operation}, {"x-morvane-billing-status", status}});
    // The delay takes effect in slow mode alone; the other modes ignore the argument.
    if (mode == ReceiptMode::slow) reply.delay = delay;
    return reply;
  });
}

FakeLocalRuntime::FakeLocalRuntime(std::string version, json::value loaded, json::value show,
                                   std::vector<std::string> models)
    : peer(PeerTransport::plain) {
  peer.on("GET", "/api/version", json_reply(200, json::object{{"version", version}}));
  // The loaded and show bodies are sent as given, whatever model a request names.
  peer.on("GET", "/api/ps", json_reply(200, loaded));
  peer.on("POST", "/api/show", json_reply(200, show));
  peer.on("GET", "/v1/models", models_reply(models));
  peer.on("POST", "/v1/chat/completions", chat_reply("Yerel metin.", models.empty() ? "llama3" : models.front()));
}

}  // namespace penwise::testing
