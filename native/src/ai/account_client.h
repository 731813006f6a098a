#pragma once

// The client of the maker's account service: four POST steps under "/api/auth/penwise/" (start and
// token of the device sign-in, login with a password, revoke of a session), replies read under a
// 4,096-byte cap and checked strictly before anything in them is trusted, and the back-off of the
// device sign-in's polling.

#include "app/build_config.h"
#include "base/async_lock.h"
#include "base/result.h"
#include "base/runtime.h"
#include "platform/http_client.h"
#include "platform/opener.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace penwise {

inline constexpr std::string_view kMakerUnreachable = "Morvane’a ulaşılamadı. Biraz sonra tekrar dene.";
inline constexpr std::string_view kMakerReplyInvalid = "Morvane geçerli bir oturum yanıtı vermedi.";
inline constexpr std::string_view kSignOutRefused =
    "Morvane oturumu kapatılamadı. Bağlantıyı kontrol edip tekrar dene.";

inline constexpr std::size_t kAuthReplyCap = 4'096;

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

// The outside world of the account commands; tests point it at their own service, browser and clocks.
struct AccountServices {
  // The maker's web site: an https origin without a trailing "/".
  std::string base_address = std::string(build::kServiceBaseAddress);
  // Trust anchors and connect routes in place of the system's; never set in the shipped program.
  std::optional<std::filesystem::path> ca_file;
  std::vector<std::string> connect_to;
  std::shared_ptr<platform::Opener> opener;
  // The whole of one exchange, from sending until the last byte of the reply.
  std::chrono::milliseconds request_limit{8'000};
  MonotonicClock monotonic = [] { return std::chrono::steady_clock::now(); };
};

// The build's service address, the desktop's opener and the fixed limit.
AccountServices build_account_services();

struct AccountClient {
  std::shared_ptr<platform::HttpClient> http;
  std::string base_address;
};

// System TLS, no redirects, retries or proxy, no User-Agent, the request limit per exchange and no
// separate connect limit. Null when it cannot be built.
std::shared_ptr<const AccountClient> build_http_client(const AccountServices& services);

// The POST of `step`, its reply body read up to the cap only for a 2xx status; without a client,
// "Morvane’a ulaşılamadı. Biraz sonra tekrar dene.".
Result<platform::HttpRequest> maker_auth_request(const std::shared_ptr<const AccountClient>& client,
                                                 std::string_view step);

// The status of the reply, also when its body failed after the head; 0 when no reply came.
int reply_status(const platform::HttpResult& result);

// The body of a reply whose 2xx status the caller accepted: the cap, announced or read, gives
// "Morvane geçerli bir oturum yanıtı vermedi.", any other failure
// "Morvane’a ulaşılamadı. Biraz sonra tekrar dene.".
Result<std::string> read_auth_reply(const platform::HttpResult& result);

struct Started {
  std::string device_code;
  std::string user_code;
  std::uint64_t expires_in = 0;
  std::uint64_t interval = 0;
};

struct ApprovedToken {
  std::string access_token;
  std::string email;
  std::uint64_t expires_in = 0;
};

// The start reply; other keys are ignored, a key given twice anywhere refuses it.
Result<Started> parse_started(std::string_view body);
// A token or login reply: none for "pending", the approval for "approved".
Result<std::optional<ApprovedToken>> parse_token_response(std::string_view body);

struct PendingSignIn {
  std::string user_code;
  std::string device_code;
  std::uint64_t interval = 0;
  std::uint64_t expires_in = 0;
  std::chrono::steady_clock::time_point expires_at;
  std::chrono::steady_clock::time_point next_poll_at;
  std::chrono::seconds poll_interval{0};
};

// The device sign-in in progress with the session epoch its attempt set.
struct PendingAttempt {
  std::uint64_t generation = 0;
  PendingSignIn sign_in;
};

// Held across every account exchange; waiters are served in arrival order.
using PendingSignInSlot = base::AsyncLock<std::optional<PendingAttempt>>;

Result<PendingSignIn> begin_pending_sign_in(const Started& started, std::chrono::steady_clock::time_point now);

struct SessionGrant {
  std::string access_token;
  std::string email;
  std::int64_t expires_at = 0;  // seconds since 1970, UTC
};

// An approval with a token of the session-token form and 1 s to 30 days of life.
Result<SessionGrant> check_token_response(const std::optional<ApprovedToken>& reply, std::int64_t now_seconds);

// The Retry-After value as a number of seconds; none for a date, an empty or too large value.
std::optional<std::uint64_t> retry_after_seconds(std::optional<std::string_view> value);

// Five seconds more up to 60, lifted to the hint (at most 120) when that is longer; never shorter.
void schedule_next_poll(PendingSignIn& sign_in, std::optional<std::uint64_t> hint_seconds,
                        std::chrono::steady_clock::time_point now);

// Revokes `token` at the maker: 2xx and 401 count as done; the body is never read.
base::Task<Result<void>> revoke_session(std::shared_ptr<const AccountClient> client, std::string token);

}  // namespace penwise
