/*
 * Turns replies of the maker's auth endpoints into checked values and times the polling of a
 * device sign-in. A start reply goes through parse_started for its JSON form, then
 * begin_pending_sign_in, which checks lengths and ranges and fixes the deadlines. Poll replies go
 * through parse_token_response and then check_token_response, which yields the session grant;
 * schedule_next_poll sets when to ask again. Nothing is kept between calls: the caller holds the
 * PendingSignIn and passes in the current time.
 */
#include "ai/account_client.h"

#include "platform/json_record.h"
#include "storage/settings.h"

#include <boost/json/object.hpp>

#include <algorithm>
#include <charconv>

namespace penwise {

namespace {

using namespace std::chrono_literals;

// The step name is appended directly, so the trailing slash must stay: "revoke" becomes
// "/api/auth/penwise/revoke".
constexpr std::string_view kAuthPath = "/api/auth/penwise/";
// Leaves out A, E, I, O, U, 0 and 1; lower-case letters are refused too.
constexpr std::string_view kUserCodeAlphabet = "BCDFGHJKLMNPQRSTVWXYZ23456789";
constexpr std::uint64_t kLongestSession = 2'592'000;

struct StartedRecord {
  std::string device_code;
  std::string user_code;
  std::uint64_t expires_in = 0;
  std::uint64_t interval = 0;
  static constexpr auto json_fields() {
    return json::fields_skipping_unknown(
        json::field("device_code", &StartedRecord::device_code), json::field("user_code", &StartedRecord::user_code),
        json::field("expires_in", &StartedRecord::expires_in), json::field("interval", &StartedRecord::interval));
  }
};

struct ApprovedRecord {
  std::string status;
  std::string access_token;
  std::string email;
  std::uint64_t expires_in = 0;
  static constexpr auto json_fields() {
    return json::fields_skipping_unknown(
        json::field("status", &ApprovedRecord::status), json::field("access_token", &ApprovedRecord::access_token),
        json::field("email", &ApprovedRecord::email), json::field("expires_in", &ApprovedRecord::expires_in));
  }
};

// The URL-safe Base64 alphabet without its padding sign. Plain ranges keep the answer independent
// of the locale.
bool is_device_code_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool is_user_code(std::string_view code) {
  // The length test comes first because code[4] needs at least five characters. "BCDF-2345"
  // passes, "BCDF-2340" fails on the 0.
  if (code.size() != 9 || code[4] != '-') return false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    if (i != 4 && kUserCodeAlphabet.find(code[i]) == std::string_view::npos) return false;
  }
  return true;
}

}  // namespace

AccountServices build_account_services() {
  AccountServices services;
  services.opener = std::make_shared<platform::ProcessOpener>();
  return services;
}

std::shared_ptr<const AccountClient> build_http_client(const AccountServices& services) {
  platform::HttpClientConfig config;
  config.total_limit = services.request_limit;
  config.ca_file = services.ca_file;
  config.connect_to = services.connect_to;
  auto http = platform::HttpClient::create(std::move(config));
  // No error is reported here; the null client surfaces later, when maker_auth_request refuses the
  // step.
  if (!http) return nullptr;
  return std::make_shared<const AccountClient>(AccountClient{std::move(http), services.base_address});
}

Result<platform::HttpRequest> maker_auth_request(const std::shared_ptr<const AccountClient>& client,
                                                 std::string_view step) {
  if (!client) return fail(kMakerUnreachable);
  platform::HttpRequest request;
  request.method = platform::HttpMethod::post;
  request.url = client->base_address + std::string(kAuthPath) + std::string(step);
  request.body_cap = kAuthReplyCap;
  return request;
}

int reply_status(const platform::HttpResult& result) {
  return result.ok() ? result.reply().status : result.error().status;
}

Result<std::string> read_auth_reply(const platform::HttpResult& result) {
  if (result.ok()) return result.reply().body;
  if (result.error().kind == platform::HttpErrorKind::cap_exceeded) return fail(kMakerReplyInvalid);
  return fail(kMakerUnreachable);
}

Result<Started> parse_started(std::string_view body) {
  const auto record = json::read_record<StartedRecord>(body);
  if (!record) return fail(kMakerReplyInvalid);
  return Started{record->device_code, record->user_code, record->expires_in, record->interval};
}

Result<std::optional<ApprovedToken>> parse_token_response(std::string_view body) {
  const auto value = json::parse_strict(body);
  // Status is read before the full record, since a pending reply need not carry token fields. The
  // pointers refer into `value`, which must outlive them.
  const boost::json::object* object = value ? value->if_object() : nullptr;
  const boost::json::value* status = object != nullptr ? object->if_contains("status") : nullptr;
  if (status == nullptr || !status->is_string()) return fail(kMakerReplyInvalid);
  if (status->get_string() == "pending") return std::optional<ApprovedToken>();
  if (status->get_string() != "approved") return fail(kMakerReplyInvalid);
  const auto approved = json::from_value<ApprovedRecord>(*value);
  if (!approved) return fail(kMakerReplyInvalid);
  return std::optional<ApprovedToken>(ApprovedToken{approved->access_token, approved->email, approved->expires_in});
}

Result<PendingSignIn> begin_pending_sign_in(const Started& started, std::chrono::steady_clock::time_point now) {
  const bool device_code_ok = started.device_code.size() == 43 &&
                              std::all_of(started.device_code.begin(), started.device_code.end(), is_device_code_byte);
  // The bounds also make sure the 64-bit counts fit std::chrono::seconds before they are added to
  // `now`. With expires_in 600 and interval 5, the sign-in ends at now + 600 s and the first poll
  // is due at now + 5 s.
  if (!is_user_code(started.user_code) || !device_code_ok || started.expires_in < 30 || started.expires_in > 600 ||
      started.interval < 5 || started.interval > 30) {
    return fail(kMakerReplyInvalid);
  }
  const std::chrono::seconds interval(started.interval);
  return PendingSignIn{started.user_code,
                       started.device_code,
                       started.interval,
                       started.expires_in,
                       now + std::chrono::seconds(started.expires_in),
                       now + interval,
                       interval};
}

Result<SessionGrant> check_token_response(const std::optional<ApprovedToken>& reply, std::int64_t now_seconds) {
  // An empty reply stands for "pending", so a polling caller must handle that case first, or the
  // wait ends as an invalid reply.
  if (!reply || !is_session_token(reply->access_token) || reply->expires_in < 1 ||
      reply->expires_in > kLongestSession) {
    return fail(kMakerReplyInvalid);
  }
  // The upper bound above makes the cast lossless; 3,600 seconds of life at 1,000 gives an expiry
  // of 4,600.
  return SessionGrant{reply->access_token, reply->email, now_seconds + static_cast<std::int64_t>(reply->expires_in)};
}

std::optional<std::uint64_t> retry_after_seconds(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  std::string_view digits = *value;
  // One plus sign is dropped by hand because std::from_chars does not take it: "+30" gives 30,
  // "++30" and " 30" give none.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t seconds = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
  // Digits alone can still overflow: 18446744073709551616, one above the 64-bit maximum, is
  // refused here.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return seconds;
}

void schedule_next_poll(PendingSignIn& sign_in, std::optional<std::uint64_t> hint_seconds,
                        std::chrono::steady_clock::time_point now) {
  // A spacing a hint lifted above 60 seconds stays: the interval never shrinks during a sign-in.
  if (sign_in.poll_interval < 60s) {
    // A start of 5 s gives 10, then 15; 58 s gives 60, not 63.
    sign_in.poll_interval = std::min(sign_in.poll_interval + 5s, std::chrono::seconds(60));
  }
  if (hint_seconds) {
    // Capped before the conversion, as a huge unsigned value would not fit the signed seconds.
    // From 5 s with a hint of 30, the step gives 10 and the hint lifts it to 30; the next call
    // without a hint gives 35.
    const std::chrono::seconds hint(std::min<std::uint64_t>(*hint_seconds, 120));
    if (hint > sign_in.poll_interval) sign_in.poll_interval = hint;
  }
  sign_in.next_poll_at = now + sign_in.poll_interval;
}

// Both parameters are taken by value so that the coroutine frame owns them across the wait.
base::Task<Result<void>> revoke_session(std::shared_ptr<const AccountClient> client, std::string token) {
  auto request = maker_auth_request(client, "revoke");
  if (!request) co_return request.failure();
  request->headers.emplace_back("Authorization", "Bearer " + token);
  request->body_cap.reset();
  auto sending = client->http->send(std::move(*request));
  const auto result = co_await std::move(sending);
  const int status = reply_status(result);
  if (status == 0) co_return fail(kMakerUnreachable);
  // With 401 the maker does not accept the token any more, so nothing is left to revoke. A 204
  // also succeeds; a 500 gives kSignOutRefused.
  if ((status >= 200 && status <= 299) || status == 401) co_return Result<void>{};
  co_return fail(kSignOutRefused);
}

}  // namespace penwise
