#pragma once

// The maker's news service as the news commands meet it, on one fake HTTPS peer: the categories
// endpoint (GET) and the catalogue endpoint (POST with a JSON query). A request without exactly
// "Authorization: Bearer <the session token>" gets 401; a catalogue request whose body is not
// byte for byte one of the queries it was told about, or that is not sent as JSON, gets 422.

#include "tests/fakes/fake_https_peer.h"
#include "tests/fakes/test_authority.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace penwise::testing {

inline constexpr std::string_view kFakeNewsPath = "/api/penwise/news/";

class FakeNews {
 public:
  FakeNews(const TestAuthority& authority, std::string token);

  // "https://127.0.0.1:<port>/api/penwise/news/".
  std::string base_address() const;
  // The token the service accepts from now on.
  void accept_token(std::string token);
  void on_categories(ScriptedReply reply);
  // The reply to a catalogue request whose body is exactly `query`.
  void on_catalog(std::string query, ScriptedReply reply);

  FakePeer& peer() { return peer_; }

 private:
  std::optional<ScriptedReply> answer(const RecordedRequest& request);

  FakePeer peer_;
  std::mutex mutex_;
  std::string token_;
  std::optional<ScriptedReply> categories_;
  std::map<std::string, ScriptedReply> catalog_;
};

}  // namespace penwise::testing
