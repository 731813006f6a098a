// The request head a browser sends to the Google sign-in's loopback listener, read as the listener
// reads it: the request line, the query's single values, and the state and code rules. A code is
// taken only from a GET of the callback path over HTTP/1.1 whose one state is the expected one,
// and the same code sent again in a request of the program's own form is taken again; the reply
// is one of the three fixed texts. Input: the request head.

#include "blogger/blogger.h"
#include "blogger/google_sign_in.h"
#include "fuzz_support.h"
#include "platform/url.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace penwise;
using fuzz::require;

constexpr std::string_view kState = "6f1c0e5a9b2d4c7e8a3f5b1d2c4e6a8b";

void check_reply(OAuthCallback::Kind kind) {
  const std::string reply = loopback_reply(kind);
  const auto end = reply.find("\r\n\r\n");
  require(end != std::string::npos);
  const std::string_view body = std::string_view(reply).substr(end + 4);
  require(reply.find("Content-Length: " + std::to_string(body.size()) + "\r\n") != std::string::npos);
  require(body == "Invalid Penwise authorization request." ||
          body == "Penwise received the Google authorization. Return to Penwise." ||
          body == "Google authorization stopped. Return to Penwise.");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view head(reinterpret_cast<const char*>(data), size);
  const OAuthCallback outcome = read_oauth_callback(head, kState);
  check_reply(outcome.kind);
  if (outcome.kind == OAuthCallback::Kind::invalid) {
    require(outcome.code.empty());
    return 0;
  }
  std::string_view line = head.substr(0, head.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  require(line.starts_with("GET /oauth/callback?") && line.ends_with(" HTTP/1.1"));
  const auto address = platform::parse_url("http://127.0.0.1" + std::string(line.substr(4, line.size() - 13)));
  require(address && single_query_value(*address, "state") == std::string(kState));
  if (outcome.kind == OAuthCallback::Kind::stopped) {
    require(outcome.code.empty());
    return 0;
  }
  require(checked_token_text(outcome.code) && single_query_value(*address, "code") == outcome.code);
  const std::string again = "GET /oauth/callback?" +
                            platform::form_encode({{"code", outcome.code}, {"state", std::string(kState)}}) +
                            " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const OAuthCallback taken = read_oauth_callback(again, kState);
  require(taken.kind == OAuthCallback::Kind::code && taken.code == outcome.code);
  require(read_oauth_callback(again, "0" + std::string(kState.substr(1))).kind == OAuthCallback::Kind::invalid);
  return 0;
}
