#pragma once

// How every request to an AI provider is addressed, authenticated and shaped, and how its reply
// is read: a connection's base address becomes an endpoint address, its secret the credential
// headers of its provider, a chat completion the body its protocol expects, and a reply a JSON
// object or one sentence, never read past its byte cap.

#include "base/result.h"
#include "platform/http_client.h"
#include "platform/url.h"
#include "storage/settings.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace penwise {

inline constexpr std::string_view kAddressInvalid = "API adresi geçerli değil.";
inline constexpr std::string_view kAddressNotHttps =
    "API adresi HTTPS olmalı; yerel bağlantılar için HTTP kullanılabilir.";
inline constexpr std::string_view kKeyInvalid = "API anahtarı geçerli değil.";
inline constexpr std::string_view kReplyTooLarge = "API yanıtı boyut sınırını aşıyor.";
inline constexpr std::string_view kReplyNotJson = "API geçerli JSON döndürmedi.";
inline constexpr std::string_view kProviderRefused =
    "Sağlayıcı AI isteğini reddetti. Bağlantı ve model ayarlarını kontrol edin.";

// Every reply that is not 2xx is read up to this many bytes, whatever the caller's cap.
inline constexpr std::size_t kErrorReplyCap = 16'384;

// The address of one endpoint below the connection's base address: its path without trailing
// slashes, "/v1" added unless it already ends so, then "/" and `segment`.
Result<platform::Url> endpoint_url(const ResolvedConnection& connection, std::string_view segment);

// Appends one name and value to the address's query, both form-encoded.
void append_query_pair(platform::Url& url, std::string_view name, std::string_view value);

// Content type, identity encoding and the provider's credential headers. The secret travels only
// here; the HTTP client logs nothing of a request.
Result<platform::HttpHeaders> auth_headers(const ResolvedConnection& connection);

// The gateway's headers of one chat completion: the operation id as idempotency key, the
// seconds the gateway may spend (from the whole seconds left of the generation), and, in
// connector mode, the enforced model.
Result<void> add_gateway_headers(platform::HttpHeaders& headers, std::string_view operation_id,
                                 std::chrono::seconds time_left, std::string_view mode);

struct PromptPair {
  std::string system;
  std::string user;
};

// The chat completion body of `provider` for a validated request and its prompt, keys in the
// order the protocol documents them.
boost::json::object completion_body(std::string_view provider, const boost::json::object& request,
                                    const PromptPair& prompt, bool thinking_off);

// A reply that passed the status and size rules, its body a JSON object.
struct ApiReply {
  int status = 0;
  platform::HttpHeaders headers;
  boost::json::object body;
};

// Caps the reply body of `request`: `cap` bytes for a 2xx reply, 16,384 for any other. The client
// checks an announced length before it reads, and stops reading at the cap.
void cap_reply(platform::HttpRequest& request, std::size_t cap);

// The reply of an exchange as the capped client delivered it: a successful JSON object without
// an `error`, or the sentence.
Result<ApiReply> read_api_response(const platform::HttpResult& result, std::string_view provider);

// The JSON object of a reply outside 2xx when its content type counts as JSON; nothing otherwise.
std::optional<boost::json::object> error_reply_body(const platform::HttpReply& reply);

// A header value made of visible ASCII and tabs; nothing for any other bytes.
std::optional<std::string_view> header_text(std::string_view value);

}  // namespace penwise
