/*
 * Turns a resolved connection and a validated request into the address, headers and body of a
 * provider call, and the exchange's result into a JSON object or one sentence for the user. The
 * functions keep no state; the provider's name selects the credential headers, the body's shape
 * and the wording of errors. The gateway gets extra treatment: its own headers, smaller token
 * limits for some requests, and error bodies that are read for a more exact sentence.
 */
#include "ai/endpoints.h"

#include "ai/ai.h"
#include "ai/api_errors.h"
#include "ai/json_members.h"
#include "platform/text.h"

#include <boost/json/parse.hpp>

#include <algorithm>

namespace penwise {

namespace {

constexpr int kMaxTokens = 4096;
constexpr int kJokeMaxTokens = 128;
constexpr int kAnecdoteMaxTokens = 384;
// The time named to the gateway is what is left minus the headroom, at most this maximum, so its
// answer can still arrive before the local deadline.
constexpr long long kGatewayMaxSeconds = 75;
constexpr long long kGatewayHeadroomSeconds = 5;

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Whether text that is no absolute http(s) address begins with another scheme: such an address
// is refused for its scheme, anything else as unreadable. Tabs and line breaks are skipped and
// leading controls and spaces dropped, as the address parser does.
bool names_other_scheme(std::string_view input) {
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  // Collects the characters before the first colon. "ftp:" gives true, "http:" gives false, and
  // "my host" stops at the space with false; a colon with nothing before it is no scheme either.
  std::string scheme;
  for (const char c : input) {
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (c == ':') {
      const std::string lower = platform::ascii_lower(scheme);
      return !scheme.empty() && lower != "http" && lower != "https";
    }
    const bool allowed =
        is_ascii_alpha(c) || (!scheme.empty() && (is_ascii_digit(c) || c == '+' || c == '-' || c == '.'));
    if (!allowed) return false;
    scheme += c;
  }
  return false;
}

// A line break inside a header value could end the header early, so it counts here; a tab and
// bytes from 0x80 up do not.
bool has_control_byte(std::string_view value) {
  return std::any_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
  });
}

// Only a "support" request of kind "joke" (128) or "anecdote" (384) gets a smaller limit; a
// missing or malformed `support` falls back to 4096.
int gateway_max_tokens(const boost::json::object& request) {
  if (member_text(request, "operation") != "support") return kMaxTokens;
  const boost::json::value* support = request.if_contains("support");
  if (support == nullptr || !support->is_object()) return kMaxTokens;
  const std::string_view kind = member_text(support->get_object(), "kind");
  if (kind == "joke") return kJokeMaxTokens;
  if (kind == "anecdote") return kAnecdoteMaxTokens;
  return kMaxTokens;
}

// The part of a content type before its parameters counts as JSON; so does a value that cannot
// be read as text and a reply without one.
bool is_json_content_type(const platform::HttpHeaders& headers) {
  const auto value = platform::find_header(headers, "content-type");
  if (!value) return true;
  const auto text = header_text(*value);
  if (!text) return true;
  // "Application/Problem+JSON; charset=utf-8" becomes "application/problem+json" and counts, while
  // "text/json" does not. Without a semicolon the whole value is taken.
  const std::string media = platform::ascii_lower(platform::trim_white_space(text->substr(0, text->find(';'))));
  return media == "application/json" || (media.starts_with("application/") && media.ends_with("+json"));
}

// The error-code overload reports malformed text without throwing; a valid array, string or number
// is refused as well, since callers need an object.
std::optional<boost::json::object> parse_object(std::string_view body) {
  boost::system::error_code error;
  boost::json::value parsed = boost::json::parse(body, error);
  if (error || !parsed.is_object()) return std::nullopt;
  return std::move(parsed.get_object());
}

bool is_success(int status) { return status >= 200 && status <= 299; }

}  // namespace

Result<platform::Url> endpoint_url(const ResolvedConnection& connection, std::string_view segment) {
  std::optional<platform::Url> url = platform::parse_url(connection.base_url);
  if (!url) return fail(names_other_scheme(connection.base_url) ? kAddressNotHttps : kAddressInvalid);
  const bool loopback = url->host == "localhost" || url->host == "127.0.0.1" || url->host == "[::1]";
  if (url->scheme != "https" && !(url->scheme == "http" && loopback)) return fail(kAddressNotHttps);
  // The endpoint's path is appended and callers may add a query, so a base address that brings its
  // own query, fragment or credentials is refused.
  if (!url->username.empty() || !url->password.empty() || url->query || url->fragment) return fail(kAddressNotHttps);
  std::string_view path = url->path;
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string base(path);
  // For the segment "models", "/api/" gives "/api/v1/models", and both "/" and "/v1/" give
  // "/v1/models". The slash in the test matters: "/xv1" still gets its "/v1".
  if (!(base.size() >= 3 && base.ends_with("/v1"))) base += "/v1";
  url->path = base + "/" + std::string(segment);
  return std::move(*url);
}

// The pair `q` and "a b&c" is added as "q=a+b%26c". A query already present is kept and joined
// with an ampersand, so calls can follow one another.
void append_query_pair(platform::Url& url, std::string_view name, std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string query = url.query.value_or("");
  if (!query.empty()) query += '&';
  const auto encode = [&](std::string_view text) {
    for (const char c : text) {
      // Unsigned, because a negative `char` shifted right would index before the start of `kHex`.
      const auto byte = static_cast<unsigned char>(c);
      if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '*' || c == '-' || c == '.' || c == '_') {
        query += c;
      } else if (c == ' ') {
        query += '+';
      } else {
        query += '%';
        query += kHex[byte >> 4];
        query += kHex[byte & 0x0F];
      }
    }
  };
  encode(name);
  query += '=';
  encode(value);
  url.query = std::move(query);
}

Result<platform::HttpHeaders> auth_headers(const ResolvedConnection& connection) {
  const bool anthropic = connection.provider == "anthropic";
  std::string credential = anthropic ? connection.secret : "Bearer " + connection.secret;
  // Tested before any header is built; the "Bearer " prefix holds no control byte, so a refusal is
  // about the secret.
  if (has_control_byte(credential)) return fail(kKeyInvalid);
  platform::HttpHeaders headers = {{"content-type", "application/json"}, {"accept-encoding", "identity"}};
  if (anthropic) {
    headers.emplace_back("x-api-key", std::move(credential));
    headers.emplace_back("anthropic-version", "2023-06-01");
  } else {
    headers.emplace_back("authorization", std::move(credential));
  }
  return headers;
}

Result<void> add_gateway_headers(platform::HttpHeaders& headers, std::string_view operation_id,
                                 std::chrono::seconds time_left, std::string_view mode) {
  // Comes before the first append, so a refusal leaves `headers` as they were.
  if (has_control_byte(operation_id)) return fail(kApiUnreachable);
  const long long left = time_left.count();
  // With 90 s left the gateway gets 75, with 30 s it gets 25, and with 6 s or less, even a
  // negative rest, it gets 1.
  const long long seconds =
      left < kGatewayHeadroomSeconds + 1 ? 1 : std::min(left - kGatewayHeadroomSeconds, kGatewayMaxSeconds);
  headers.emplace_back("idempotency-key", std::string(operation_id));
  headers.emplace_back("x-morvane-timeout-seconds", std::to_string(seconds));
  if (mode == "connector") headers.emplace_back("x-enforce-model", "true");
  return {};
}

boost::json::object completion_body(std::string_view provider, const boost::json::object& request,
                                    const PromptPair& prompt, bool thinking_off) {
  const std::string_view model_id = member_text(request, "modelId");
  boost::json::object body;
  // This protocol takes the system text as a member of its own, not as a message, and returns
  // early, so `thinking_off` has no effect here.
  if (provider == "anthropic") {
    body["model"] = model_id;
    body["stream"] = false;
    body["max_tokens"] = kMaxTokens;
    body["system"] = prompt.system;
    body["messages"] = boost::json::array{boost::json::object{{"role", "user"}, {"content", prompt.user}}};
    return body;
  }
  // In router mode the request's own model id is not sent.
  body["model"] = member_text(request, "mode") == "router" ? std::string_view("router") : model_id;
  body["stream"] = false;
  body["messages"] = boost::json::array{boost::json::object{{"role", "system"}, {"content", prompt.system}},
                                        boost::json::object{{"role", "user"}, {"content", prompt.user}}};
  // The limit goes under a different key for this provider than for the others.
  if (provider == "openai") {
    body["max_completion_tokens"] = kMaxTokens;
    body["store"] = false;
  } else {
    body["max_tokens"] = provider == "gateway" ? gateway_max_tokens(request) : kMaxTokens;
  }
  if (thinking_off) body["reasoning_effort"] = "none";
  return body;
}

// The result is a view of the caller's bytes and must not outlive them. An empty value counts as
// readable and comes back empty.
std::optional<std::string_view> header_text(std::string_view value) {
  const bool readable = std::all_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte >= 0x20 && byte <= 0x7E) || byte == '\t';
  });
  if (!readable) return std::nullopt;
  return value;
}

std::optional<boost::json::object> error_reply_body(const platform::HttpReply& reply) {
  if (!is_json_content_type(reply.headers)) return std::nullopt;
  return parse_object(reply.body);
}

void cap_reply(platform::HttpRequest& request, std::size_t cap) {
  request.body_cap = cap;
  request.error_body_cap = kErrorReplyCap;
}

// Sorts the outcome in order: transport failure, status outside 2xx, unreadable body, then an
// error reported inside a 2xx reply.
Result<ApiReply> read_api_response(const platform::HttpResult& result, std::string_view provider) {
  if (!result) {
    const platform::HttpError& error = result.error();
    // An exceeded cap with a known status still tells something: 2xx means the reply was too
    // large, any other status gets its usual sentence. The rest counts as unreachable.
    if (error.kind != platform::HttpErrorKind::cap_exceeded || error.status == 0) return fail(kApiUnreachable);
    if (is_success(error.status)) return fail(kReplyTooLarge);
    return fail(describe_http_status(error.status, provider));
  }
  const platform::HttpReply& reply = result.reply();
  if (!is_success(reply.status)) {
    if (provider == "gateway") {
      // When the body is not JSON or maps to no sentence, the general one for the status below
      // applies.
      if (const auto body = error_reply_body(reply)) {
        if (const auto sentence = map_gateway_error(reply.status, *body)) return fail(*sentence);
      }
    }
    return fail(describe_http_status(reply.status, provider));
  }
  std::optional<boost::json::object> body = parse_object(reply.body);
  if (!body) return fail(kReplyNotJson);
  // An `error` of null or false counts as none; any other value, even an empty object, refuses the
  // reply.
  if (const boost::json::value* error = body->if_contains("error");
      error != nullptr && !error->is_null() && !(error->is_bool() && !error->get_bool())) {
    return fail(kProviderRefused);
  }
  return ApiReply{reply.status, reply.headers, std::move(*body)};
}
}  // namespace penwise
