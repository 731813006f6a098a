#pragma once

// The Google sign-in for Blogger: the authorisation-code flow for native applications in the
// user's browser, with a proof key (PKCE, S256), a random state and a redirect to a listener on the
// loopback address that takes one connection at a time. The refresh token it yields goes straight
// to the keyring; every later operation turns it into a fresh access token.

#include "base/result.h"
#include "base/runtime.h"
#include "blogger/blogger.h"
#include "platform/http_client.h"
#include "platform/url.h"

#include <boost/json/value.hpp>

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace penwise {

inline constexpr std::string_view kSignInEnded = "Google bağlantısı iptal edildi veya süresi doldu.";
inline constexpr std::string_view kConnectFirst = "Önce Google hesabını bağla.";

// What the browser's request to the loopback listener says.
struct OAuthCallback {
  enum class Kind { code, stopped, invalid };
  Kind kind = Kind::invalid;
  std::string code;  // with `code` only
};

// The one reply each loopback connection gets, a plain text that never echoes what was sent.
std::string loopback_reply(OAuthCallback::Kind outcome);

// The values made for one sign-in: the state, and the verifier with its S256 challenge.
struct ProofKey {
  std::string state;
  std::string verifier;
  std::string challenge;
};
ProofKey new_proof_key();

// The authorisation page's address with its nine query parameters, or "Blogger işlemi
// tamamlanamadı." when the configured page does not parse.
Result<std::string> build_google_auth_url(const BloggerBackend& blogger, std::string_view redirect_uri,
                                          const ProofKey& key);

// The decoded value of a query parameter that occurs exactly once.
std::optional<std::string> single_query_value(const platform::Url& address, std::string_view name);

// Reads the request line of a loopback connection.
OAuthCallback parse_oauth_callback(std::string_view request_line, std::string_view expected_state);

// Reads the request head of a loopback connection: valid UTF-8, judged by its first line.
OAuthCallback read_oauth_callback(std::string_view head, std::string_view expected_state);

// The member `name` of a token reply when it is a string that passes the token text rule.
std::optional<std::string> token_member(const boost::json::value& reply, std::string_view name);

// Posts the client's credentials and the grant to the token endpoint and answers its JSON reply.
base::Task<Result<boost::json::value>> request_google_token(platform::HttpClient& client,
                                                            const BloggerBackend& blogger,
                                                            platform::FormPairs grant, std::stop_token stop = {});

// A new access token from the stored refresh token, for one operation.
base::Task<Result<std::string>> fresh_access_token(base::Runtime& runtime, const BloggerBackend& blogger,
                                                   platform::HttpClient& client);

// The command `blogger_connect`, after the window guard: signs in, stores the refresh token and
// answers the status.
base::Task<Result<boost::json::value>> blogger_connect(base::Runtime& runtime, BloggerBackend blogger);

}  // namespace penwise
