/*
 * Plays the server side of a device sign-in and a password sign-in, with the answers decided in
 * answer(), which the peer calls for incoming requests. A start files a device under a random
 * code, approve() puts an account on it, and the next token request for that device turns it into
 * a session. Tests and answer() share the scripted replies, devices, accounts and token lists, so
 * both sides take mutex_. A request that answer() declines falls back to the peer's own rules.
 */
#include "tests/fakes/fake_maker.h"

#include "app/build_config.h"
#include "platform/crypto.h"
#include "platform/json_record.h"

#include <boost/json/parse.hpp>

namespace penwise::testing {

namespace {

std::vector<std::string> certificate_names(const std::vector<std::string>& host_names) {
  std::vector<std::string> names{"IP:127.0.0.1", "DNS:localhost"};
  for (const std::string& host : host_names) names.push_back("DNS:" + host);
  return names;
}

// Uses the parse overload that reports through an error code, so a malformed body gives an empty
// string instead of an exception. A missing member and one that is not a string give the same, so
// callers cannot tell these cases apart.
std::string field(const std::string& body, std::string_view key) {
  boost::system::error_code error;
  const auto value = boost::json::parse(body, error);
  if (error || !value.is_object()) return {};
  const auto* member = value.as_object().if_contains(key);
  return member != nullptr && member->is_string() ? std::string(member->get_string()) : std::string();
}

// 43 characters of the token alphabet: 32 random bytes in unpadded Base64url.
std::string random_code() { return platform::base64url_unpadded(platform::random_bytes(32)); }

}  // namespace

FakeMaker::FakeMaker(const TestAuthority& authority, const std::vector<std::string>& host_names)
    : peer_(authority.issue(certificate_names(host_names))) {
  // Set in the body because peer_ is the first member: by now the mutex and maps that answer()
  // uses exist too. The handler keeps `this`, which is why the class cannot be copied.
  peer_.handle([this](const RecordedRequest& request) { return answer(request); });
}

std::string FakeMaker::origin() const { return peer_.url(""); }

bool FakeMaker::approve(const std::string& user_code, const std::string& email) {
  std::lock_guard lock(mutex_);
  for (auto& [device_code, device] : devices_) {
    if (device.user_code == user_code) {
      // Approving again replaces the email, but a device whose session was handed out stays spent.
      device.approved_email = email;
      return true;
    }
  }
  return false;
}

std::string FakeMaker::last_user_code() const {
  std::lock_guard lock(mutex_);
  return last_user_code_;
}

void FakeMaker::add_account(const std::string& email, const std::string& password) {
  std::lock_guard lock(mutex_);
  accounts_[email] = password;
}

std::vector<std::string> FakeMaker::issued_tokens() const {
  std::lock_guard lock(mutex_);
  return issued_;
}

std::vector<std::string> FakeMaker::revoked_tokens() const {
  std::lock_guard lock(mutex_);
  return revoked_;
}

void FakeMaker::script(const std::string& step, std::vector<ScriptedReply> replies) {
  std::lock_guard lock(mutex_);
  // Replaces what was left of an earlier script for this step. An empty list brings the built-in
  // answer back.
  scripted_[step] = std::move(replies);
}

std::string FakeMaker::started_body(const std::string& device_code, const std::string& user_code,
                                    std::uint64_t expires_in, std::uint64_t interval) {
  std::string body = R"({"device_code":)";
  // append_string has to supply the quotes, as the literals around it have none. Codes "d" and "u"
  // with the defaults give {"device_code":"d","user_code":"u","expires_in":600,"interval":5}.
  json::append_string(body, device_code);
  body += R"(,"user_code":)";
  json::append_string(body, user_code);
  return body + R"(,"expires_in":)" + std::to_string(expires_in) + R"(,"interval":)" + std::to_string(interval) + "}";
}

std::string FakeMaker::approved_body(const std::string& token, const std::string& email, std::uint64_t expires_in) {
  std::string body = R"({"status":"approved","access_token":)";
  json::append_string(body, token);
  body += R"(,"email":)";
  json::append_string(body, email);
  return body + R"(,"expires_in":)" + std::to_string(expires_in) + "}";
}

std::string FakeMaker::pending_body() { return R"({"status":"pending"})"; }

// Does not touch issued_: a token that a test makes for a scripted reply is missing from
// issued_tokens().
std::string FakeMaker::new_token() { return std::string(build::kSessionTokenPrefix) + random_code(); }

ScriptedReply FakeMaker::json_reply(int status, std::string body) {
  ScriptedReply reply = ScriptedReply::text(status, std::move(body));
  reply.headers.emplace_back("Content-Type", "application/json");
  return reply;
}

std::optional<ScriptedReply> FakeMaker::answer(const RecordedRequest& request) {
  constexpr std::string_view prefix = "/api/auth/penwise/";
  if (request.method != "POST" || !request.target.starts_with(prefix)) return std::nullopt;
  // The target still carries its query, so "token?x=1" is not the step "token".
  const std::string step = request.target.substr(prefix.size());
  std::lock_guard lock(mutex_);
  // Recorded before the scripted replies are looked at, so a revoke that a test scripts to fail
  // still shows up in revoked_tokens().
  if (step == "revoke") {
    const auto authorization = request.header("Authorization");
    if (!authorization.empty() && authorization.front().starts_with("Bearer ")) {
      revoked_.push_back(authorization.front().substr(7));
    }
  }
  if (auto found = scripted_.find(step); found != scripted_.end() && !found->second.empty()) {
    ScriptedReply reply = found->second.front();
    // The last reply stays in the list, which makes it repeat.
    if (found->second.size() > 1) found->second.erase(found->second.begin());
    return reply;
  }
  if (step == "start") {
    const std::string device_code = random_code();
    // The first start hands out the well-known code, every later one the next code of the alphabet.
    std::string user_code(kMakerUserCode);
    constexpr std::string_view alphabet = "BCDFGHJKLMNPQRSTVWXYZ23456789";
    // Writes n in base 29 from the last character leftwards, stopping at the dash at index 4. With
    // n = 0 the code stays "BCDF-2345"; n = 1 gives "BCDF-234C"; n = 29 gives "BCDF-23CB".
    for (int n = starts_++, at = 8; n > 0 && at > 4; n /= 29, --at)
      user_code[static_cast<std::size_t>(at)] = alphabet[static_cast<std::size_t>(n % 29)];
    devices_[device_code] = Device{user_code, std::nullopt, false};
    last_user_code_ = user_code;
    return json_reply(200, started_body(device_code, user_code));
  }
  if (step == "token") {
    const auto device = devices_.find(field(request.body, "device_code"));
    // An unknown device and one already served get the same error, so a client that polls again
    // after its session arrived sees 400.
    if (device == devices_.end() || device->second.handed_out) return json_reply(400, R"({"error":"expired_token"})");
    if (!device->second.approved_email) return json_reply(200, pending_body());
    device->second.handed_out = true;
    issued_.push_back(new_token());
    return json_reply(200, approved_body(issued_.back(), *device->second.approved_email));
  }
  if (step == "login") {
    const std::string email = field(request.body, "email");
    const auto account = accounts_.find(email);
    if (account == accounts_.end() || account->second != field(request.body, "password")) {
      return json_reply(401, R"({"error":"invalid_credentials"})");
    }
    issued_.push_back(new_token());
    return json_reply(200, approved_body(issued_.back(), email));
  }
  if (step == "revoke") return ScriptedReply::text(200, "");
  return std::nullopt;
}

}  // namespace penwise::testing
