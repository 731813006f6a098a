// Endpoint addresses, credential and gateway headers, completion bodies per provider, and how
// replies are read under their caps into a JSON object or one sentence.

#include "ai/ai.h"
#include "ai/api_request.h"
#include "ai/endpoints.h"
#include "base/runtime.h"
#include "tests/ai/protocol_support.h"
#include "tests/fakes/ai_peers.h"
#include "tests/fakes/test_authority.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

namespace penwise {
namespace {

using namespace std::chrono_literals;
using testing::FakePeer;
using testing::ScriptedReply;

// The braces fill ResolvedConnection by position. Provider, address and secret are all strings, so
// swapping two of those members in the struct would still compile and would send the wrong text to
// each check below. The id and the second field stay fixed because the tests here vary only the
// other three.
ResolvedConnection connection(std::string provider, std::string base_url, std::string secret = "sk-test") {
  return ResolvedConnection{"c1", "Bağlantı", std::move(provider), std::move(base_url), std::move(secret)};
}

// Folds both outcomes of endpoint_url into one string, the finished address or the error sentence,
// so the table below needs a single expected column for accepted and refused bases.
std::string address(const std::string& base_url, std::string_view segment = "models") {
  auto url = endpoint_url(connection("openai", base_url), segment);
  return url ? url->href() : url.error();
}

TEST(Endpoints, AddressesBelowTheBase) {
  const struct {
    std::string base;
    std::string_view segment;
    std::string_view expected;
  } cases[] = {
      {"https://api.example.com/v1", "models", "https://api.example.com/v1/models"},
      {"https://api.example.com", "models", "https://api.example.com/v1/models"},
      {"https://api.example.com/v1///", "models", "https://api.example.com/v1/models"},
      {"https://openrouter.ai/api/v1/", "models", "https://openrouter.ai/api/v1/models"},
      {"https://api.example.com/v2", "models", "https://api.example.com/v2/v1/models"},
      {"https://api.example.com/v1", "chat/completions", "https://api.example.com/v1/chat/completions"},
      {"HTTPS://API.Example.COM:443/x/../v1", "messages", "https://api.example.com/v1/messages"},
      {"http://127.0.0.1:11434/v1", "models", "http://127.0.0.1:11434/v1/models"},
      {"http://localhost:8080", "models", "http://localhost:8080/v1/models"},
      {"http://[::1]:1234/", "models", "http://[::1]:1234/v1/models"},
      {"http://192.168.1.5/v1", "models", kAddressNotHttps},
      {"http://example.com/v1", "models", kAddressNotHttps},
      {"https://user@api.example.com/v1", "models", kAddressNotHttps},
      {"https://user:pw@api.example.com/v1", "models", kAddressNotHttps},
      {"https://api.example.com/v1?", "models", kAddressNotHttps},
      {"https://api.example.com/v1?a=1", "models", kAddressNotHttps},
      {"https://api.example.com/v1#top", "models", kAddressNotHttps},
      {"ftp://api.example.com/v1", "models", kAddressNotHttps},
      {"not an address", "models", kAddressInvalid},
      {"", "models", kAddressInvalid},
      {"https://", "models", kAddressInvalid},
  };
  // The base is streamed into the failure text because the expected value alone does not identify
  // a row: many rows share one error sentence.
  for (const auto& row : cases) EXPECT_EQ(address(row.base, row.segment), row.expected) << row.base;
}

TEST(Endpoints, QueryPairsAreFormEncoded) {
  auto url = endpoint_url(connection("anthropic", "https://api.anthropic.com/v1"), "models");
  ASSERT_TRUE(url);
  // The first pair opens the query and the second is joined with an ampersand, so the caller can
  // append to the same URL repeatedly without tracking which pair came first.
  append_query_pair(*url, "limit", "1000");
  // The value mixes the characters on which encoders differ. Form encoding turns the space into +,
  // the slash into %2F, the tilde into %7E and ü into its two UTF-8 bytes, %C3%BC, while * - . and
  // _ stay as they are. Plain percent-encoding would typically give %20 for the space and keep the
  // tilde.
  append_query_pair(*url, "after_id", "claude 3/x~ü*-._");
  EXPECT_EQ(url->href(), "https://api.anthropic.com/v1/models?limit=1000&after_id=claude+3%2Fx%7E%C3%BC*-._");
}

TEST(Endpoints, CredentialHeaders) {
  // A tab and the two bytes of ü must reach the header value unchanged: the key is neither trimmed
  // nor re-encoded on its way into the bearer header.
  const platform::HttpHeaders bearer = {{"content-type", "application/json"},
                                        {"accept-encoding", "identity"},
                                        {"authorization", "Bearer sk-a\tb\xc3\xbc"}};
  EXPECT_EQ(auth_headers(connection("openai", "https://x", "sk-a\tb\xc3\xbc")).value(), bearer);
  const platform::HttpHeaders anthropic = {{"content-type", "application/json"},
                                           {"accept-encoding", "identity"},
                                           {"x-api-key", "sk-ant"},
                                           {"anthropic-version", "2023-06-01"}};
  EXPECT_EQ(auth_headers(connection("anthropic", "https://x", "sk-ant")).value(), anthropic);
  // Line feed, carriage return, NUL and DEL each make the key unusable as a header value. The NUL
  // case passes its length of 4 explicitly, since building a string from the bare literal would
  // stop at the NUL and leave just "sk".
  for (const std::string& secret : std::vector<std::string>{"sk\nx", "sk\rx", std::string("sk\0x", 4), "sk\x7fx"}) {
    const auto refused = auth_headers(connection("xai", "https://x", secret));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kKeyInvalid);
  }
}

TEST(Endpoints, GatewayHeaders) {
  // The rows fit a budget of the seconds left minus 5, held between 1 and 75: 7 gives 2 and 60
  // gives 55, while 4 and -3 are raised to 1 and 89 is cut from 84 to 75. Connector mode also
  // carries x-enforce-model; router mode, where the request names no model, does not.
  const struct {
    long long seconds_left;
    std::string_view mode;
    platform::HttpHeaders expected;
  } cases[] = {
      {4, "router", {{"idempotency-key", "op"}, {"x-morvane-timeout-seconds", "1"}}},
      {6, "router", {{"idempotency-key", "op"}, {"x-morvane-timeout-seconds", "1"}}},
      {7, "router", {{"idempotency-key", "op"}, {"x-morvane-timeout-seconds", "2"}}},
      {60, "connector", {{"idempotency-key", "op"}, {"x-morvane-timeout-seconds", "55"}, {"x-enforce-model", "true"}}},
      {89, "router", {{"idempotency-key", "op"}, {"x-morvane-timeout-seconds", "75"}}},
      {-3, "connector", {{"idempotency-key", "op"}, {"x-morvane-timeout-seconds", "1"}, {"x-enforce-model", "true"}}},
  };
  for (const auto& row : cases) {
    platform::HttpHeaders headers;
    ASSERT_TRUE(add_gateway_headers(headers, "op", std::chrono::seconds(row.seconds_left), row.mode));
    EXPECT_EQ(headers, row.expected) << row.seconds_left;
  }
  platform::HttpHeaders headers;
  // An operation id with a line break cannot become a header value. The failure is reported as
  // kApiUnreachable, not as kKeyInvalid, because the user's key is not at fault.
  const auto refused = add_gateway_headers(headers, "op\nx", 60s, "router");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kApiUnreachable);
}

TEST(Endpoints, CompletionBodiesPerProvider) {
  const PromptPair prompt{"S", "U"};
  // Builds just the members completion_body needs for these rows. The router variant drops
  // modelId, which is why the expected model there is the word "router" itself; support is added
  // only when a kind is given.
  const auto request = [](std::string_view mode, std::string_view operation = "proofread", std::string_view kind = "") {
    boost::json::object fields{{"mode", mode}, {"modelId", "m-1"}, {"operation", operation}};
    if (!kind.empty()) fields["support"] = boost::json::object{{"kind", kind}, {"sourceText", ""}};
    if (mode == "router") fields.erase("modelId");
    return fields;
  };
  // The part shared by the chat-style bodies. It sits between the model and the token limit
  // because the comparison is on serialized text, where member order counts.
  const std::string chat =
      R"("stream":false,"messages":[{"role":"system","content":"S"},{"role":"user","content":"U"}])";
  // The token limit depends on the support kind: a joke gets 128, an anecdote 384, and news the
  // usual 4096. The openai rows name the limit max_completion_tokens and add store:false, while
  // the other chat bodies use max_tokens. Turning thinking off adds reasoning_effort for custom
  // but changes nothing in the anthropic body, whose system prompt is a top-level member instead
  // of a message.
  const struct {
    std::string_view provider;
    boost::json::object request;
    bool thinking_off;
    std::string expected;
  } cases[] = {
      {"openai", request("direct"), false,
       R"({"model":"m-1",)" + chat + R"(,"max_completion_tokens":4096,"store":false})"},
      {"openrouter", request("direct"), false, R"({"model":"m-1",)" + chat + R"(,"max_tokens":4096})"},
      {"xai", request("direct"), false, R"({"model":"m-1",)" + chat + R"(,"max_tokens":4096})"},
      {"custom", request("direct"), true,
       R"({"model":"m-1",)" + chat + R"(,"max_tokens":4096,"reasoning_effort":"none"})"},
      {"gateway", request("router"), false, R"({"model":"router",)" + chat + R"(,"max_tokens":4096})"},
      {"gateway", request("connector"), false, R"({"model":"m-1",)" + chat + R"(,"max_tokens":4096})"},
      {"gateway", request("router", "support", "joke"), false,
       R"({"model":"router",)" + chat + R"(,"max_tokens":128})"},
      {"gateway", request("connector", "support", "anecdote"), false,
       R"({"model":"m-1",)" + chat + R"(,"max_tokens":384})"},
      {"gateway", request("router", "support", "news"), false,
       R"({"model":"router",)" + chat + R"(,"max_tokens":4096})"},
      {"anthropic", request("direct"), true,
       R"({"model":"m-1","stream":false,"max_tokens":4096,"system":"S","messages":[{"role":"user","content":"U"}]})"},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(boost::json::serialize(completion_body(row.provider, row.request, prompt, row.thinking_off)),
              row.expected)
        << row.provider;
  }
}

// Takes the body before the headers, the reverse of HttpReply's own order, so that most rows can
// leave the headers out.
platform::HttpResult reply(int status, std::string body, platform::HttpHeaders headers = {}) {
  return platform::HttpReply{status, std::move(headers), std::move(body)};
}

TEST(Endpoints, RepliesAreReadIntoObjectsOrSentences) {
  const std::string busy =
      R"({"error":{"type":"api_error","message":"🔄 Model şu an yoğun, lütfen birkaç saniye sonra tekrar deneyin veya farklı bir model seçin."}})";
  const std::string busy_sentence = "AI modeli şu anda yoğun. Daha sonra tekrar deneyin veya farklı bir model seçin.";
  const std::string unavailable = "AI sağlayıcısı şu anda kullanılamıyor (HTTP 503).";
  using Kind = platform::HttpErrorKind;
  // On success statuses an error member that is null or false still counts as accepted, while an
  // empty object or a string is a refusal. A cap overrun reads as too large on 200, but on 429 the
  // status sentence wins. The gateway's own text is used for the gateway provider alone, and only
  // when the content type is absent or JSON-like: application/problem+json counts,
  // application/jsonp does not.
  const struct {
    platform::HttpResult result;
    std::string_view provider;
    std::string_view sentence;  // empty: accepted
  } cases[] = {
      {reply(200, R"({"choices":[]})"), "openai", ""},
      {reply(201, R"({"error":null})"), "openai", ""},
      {reply(200, R"({"error":false})"), "openai", ""},
      {reply(200, R"({"error":{}})"), "openai", kProviderRefused},
      {reply(200, R"({"error":"no"})"), "gateway", kProviderRefused},
      {reply(200, "[]"), "openai", kReplyNotJson},
      {reply(200, "<html>"), "openai", kReplyNotJson},
      {reply(200, "{\"a\":\"\xff\"}"), "openai", kReplyNotJson},
      {reply(200, ""), "openai", kReplyNotJson},
      {platform::HttpError(Kind::cap_exceeded, 200), "openai", kReplyTooLarge},
      {platform::HttpError(Kind::cap_exceeded, 429), "openai",
       "Sağlayıcı istek veya kullanım sınırına ulaşıldı. Biraz sonra tekrar deneyin."},
      {platform::HttpError(Kind::transfer_failed, 200), "openai", kApiUnreachable},
      {platform::HttpError(Kind::connect_failed), "openai", kApiUnreachable},
      {platform::HttpError(Kind::timeout), "gateway", kApiUnreachable},
      {reply(503, busy), "gateway", busy_sentence},
      {reply(503, busy, {{"Content-Type", "Application/JSON; charset=utf-8"}}), "gateway", busy_sentence},
      {reply(503, busy, {{"content-type", "application/problem+json"}}), "gateway", busy_sentence},
      {reply(503, busy, {{"content-type", "application/json\xc3\xbc"}}), "gateway", busy_sentence},
      {reply(503, busy, {{"content-type", "text/html"}}), "gateway", unavailable},
      {reply(503, busy, {{"content-type", "application/jsonp"}}), "gateway", unavailable},
      {reply(503, busy), "openai", unavailable},
      {reply(503, "{"), "gateway", unavailable},
      {reply(302, ""), "openai", "API isteği tamamlanamadı (HTTP 302)."},
  };
  for (const auto& row : cases) {
    const auto read = read_api_response(row.result, row.provider);
    // The failure text picks the reply's body or the transport error's status, because
    // result.reply() applies only to rows that hold a reply.
    EXPECT_EQ(read ? std::string() : read.error(), row.sentence)
        << (row.result ? row.result.reply().body : std::to_string(row.result.error().status));
  }
}

class RepliesFromAPeer : public ::testing::Test {
 protected:
  // Runs the coroutine to its end on the fixture's runtime, so each test reads as a plain call.
  // The provider is fixed to openai, which keeps the gateway's text mapping out of the cap checks.
  Result<ApiReply> send(std::string path, std::size_t cap) {
    platform::HttpRequest request;
    request.url = peer.url(path);
    return testing::run_task(runtime, send_api_request(client, std::move(request), cap, "openai"));
  }

  // Declaration order matters: the peer's certificate and the client are both made from authority,
  // so it must be built before them. Destruction runs in reverse, which releases the client first
  // and the runtime last.
  base::Runtime runtime;
  testing::TestAuthority authority;
  FakePeer peer{authority.issue_for_loopback()};
  std::shared_ptr<platform::HttpClient> client = testing::ai_test_client(authority);
};

// The success cap is the caller's; every other reply gets 16,384 bytes; an announced length over
// the cap ends the exchange before the body.
TEST_F(RepliesFromAPeer, CapsPerStatus) {
  // The wrapper {"t":"…"} takes 8 bytes, so 92 letters bring the body to exactly 100.
  const std::string at_cap = R"({"t":")" + std::string(100 - 8, 'a') + R"("})";
  peer.on("GET", "/at-cap", testing::json_reply(200, boost::json::parse(at_cap)));
  // Guards the premise of the next two checks: if the serialized form were not 100 bytes, caps of
  // 100 and 99 would no longer sit on either side of the limit.
  ASSERT_EQ(boost::json::serialize(boost::json::parse(at_cap)).size(), 100u);
  EXPECT_TRUE(send("/at-cap", 100));
  EXPECT_EQ(send("/at-cap", 99).error(), kReplyTooLarge);

  ScriptedReply announced = ScriptedReply::text(200, "{}");
  // The body is just two bytes, so only the announced 5,000,000 against a cap of 1,000,000 can
  // cause the refusal.
  announced.declared_length = 5'000'000;
  peer.on("GET", "/announced", announced);
  EXPECT_EQ(send("/announced", 1'000'000).error(), kReplyTooLarge);

  // These 20,000 bytes fit the caller's cap but not the one for error replies. The overrun must
  // still give the rate limit sentence, as the status is already known when the body is cut off.
  peer.on("GET", "/limited", ScriptedReply::text(429, std::string(20'000, ' ')));
  EXPECT_EQ(send("/limited", 1'000'000).error(),
            "Sağlayıcı istek veya kullanım sınırına ulaşıldı. Biraz sonra tekrar deneyin.");
  // A body exactly at the error cap, with a caller's cap of 10: the smaller number governs
  // successes alone, so the answer is the status sentence and not kReplyTooLarge.
  peer.on("GET", "/error-at-cap", ScriptedReply::text(500, std::string(kErrorReplyCap, ' ')));
  EXPECT_EQ(send("/error-at-cap", 10).error(), "API isteği tamamlanamadı (HTTP 500).");
}

}  // namespace
}  // namespace penwise
