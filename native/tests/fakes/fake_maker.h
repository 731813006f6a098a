#pragma once

// A stand-in for the maker's account service on one HTTPS peer: "start" hands out a device and a
// user code, "token" answers pending until the user approved that code (the browser's part, which
// tests script with `approve`), then the session once; "login" knows the accounts it was given;
// "revoke" records every token it is sent. Tests can replace the service's answer to any step by
// scripted replies, taken in turn, the last one repeated.

#include "tests/fakes/fake_https_peer.h"
#include "tests/fakes/test_authority.h"

#include "tests/fakes/recording_opener.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace penwise::testing {

inline constexpr std::string_view kMakerUserCode = "BCDF-2345";

class FakeMaker {
 public:
  // Its certificate names 127.0.0.1 and localhost, and `host_names` besides (a real service host
  // that a client reaches through a connect route).
  explicit FakeMaker(const TestAuthority& authority, const std::vector<std::string>& host_names = {});
  FakeMaker(const FakeMaker&) = delete;
  FakeMaker& operator=(const FakeMaker&) = delete;

  // "https://127.0.0.1:<port>"
  std::string origin() const;
  std::uint16_t port() const { return peer_.port(); }
  FakePeer& peer() { return peer_; }

  // What the user does on the connect page: approves the code for this account.
  bool approve(const std::string& user_code, const std::string& email = "yazar@example.com");
  // The user code of the latest start.
  std::string last_user_code() const;
  void add_account(const std::string& email, const std::string& password);
  // Every session token handed out, and every one a revoke named, in order.
  std::vector<std::string> issued_tokens() const;
  std::vector<std::string> revoked_tokens() const;

  // Replies in place of the service's own answer to `step`.
  void script(const std::string& step, std::vector<ScriptedReply> replies);

  // Reply bodies of the service.
  static std::string started_body(const std::string& device_code, const std::string& user_code,
                                  std::uint64_t expires_in = 600, std::uint64_t interval = 5);
  static std::string approved_body(const std::string& token, const std::string& email,
                                   std::uint64_t expires_in = 86'400);
  static std::string pending_body();
  // A fresh token of the session-token form.
  static std::string new_token();
  static ScriptedReply json_reply(int status, std::string body);

 private:
  std::optional<ScriptedReply> answer(const RecordedRequest& request);

  FakePeer peer_;
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<ScriptedReply>> scripted_;
  struct Device {
    std::string user_code;
    std::optional<std::string> approved_email;
    bool handed_out = false;
  };
  std::map<std::string, Device> devices_;  // by device code
  std::string last_user_code_;
  std::map<std::string, std::string> accounts_;
  std::vector<std::string> issued_;
  std::vector<std::string> revoked_;
  int starts_ = 0;
};

}  // namespace penwise::testing
