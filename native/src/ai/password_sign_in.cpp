/*
 * Runs the password sign-in, the sign-out and the opening of the pricing page, and wraps each
 * outcome, failures included, in the reply envelope. Sign-in and sign-out both begin by taking the
 * lock on `pending_sign_in`, so the two cannot interleave. Sign-in admits a session, trades the
 * credentials for a grant and stores it under the generation it was admitted with. Sign-out
 * advances the session epoch that storing compares with that generation.
 */
#include "ai/password_sign_in.h"

#include "ai/device_sign_in.h"
#include "ai/envelope.h"
#include "ai/session_storage.h"
#include "platform/text.h"

#include <utility>

namespace penwise {

namespace {

// Both limits are compared with std::string::size(), so they count bytes: "ş" takes two in UTF-8.
constexpr std::size_t kLongestAddress = 254;
constexpr std::size_t kLongestPassword = 1'024;

// Called for every status but 200, so 500 and even 201 end in the unreachable sentence.
std::string_view login_refusal(int status) {
  switch (status) {
    case 400:
      return kCredentialsInvalid;
    case 401:
    case 403:
      return kLoginRefused;
    case 404:
    case 405:
      return kPasswordLoginUnavailable;
    case 429:
      return kTooManyLogins;
    default:
      return kMakerUnreachable;
  }
}

// The login exchange: the checked approval, or the sentence of its status or reply.
base::Task<Result<SessionGrant>> log_in(const AiBackend& ai, const PasswordCredentials& credentials) {
  auto request = maker_auth_request(ai.account_client, "login");
  if (!request) co_return request.failure();
  request->headers.emplace_back("Content-Type", "application/json");
  request->body = json::write_record(credentials);
  auto sending = ai.account_client->http->send(std::move(*request));
  const auto result = co_await std::move(sending);
  const int status = reply_status(result);
  // The status is judged before the body is read; a refusal's own body does not affect the
  // sentence shown.
  if (status != 200) co_return fail(login_refusal(status));
  const auto body = read_auth_reply(result);
  if (!body) co_return body.failure();
  const auto token = parse_token_response(*body);
  if (!token) co_return token.failure();
  co_return check_token_response(*token, wall_clock_seconds());
}

base::Task<Result<boost::json::value>> sign_in_with_password(base::Runtime& runtime, const AiBackend& ai,
                                                             const boost::json::value& value) {
  // Checked ahead of the lock, so malformed credentials are answered without waiting for another
  // account command.
  const auto credentials = check_password_credentials(value);
  if (!credentials) co_return credentials.failure();
  auto locking = ai.pending_sign_in->lock();
  auto slot = co_await std::move(locking);
  const auto operation = begin_account_operation(ai);
  if (!operation) co_return operation.failure();
  if (auto open = ensure_not_closing(ai); !open) co_return open.failure();
  auto admitting = admit_new_session(runtime, ai, *slot);
  const auto generation = co_await std::move(admitting);
  if (!generation) co_return generation.failure();
  // `log_in` holds `ai` and the credentials by reference, so it has to be awaited while this frame
  // still owns the checked credentials.
  auto logging_in = log_in(ai, *credentials);
  auto grant = co_await std::move(logging_in);
  if (!grant) co_return grant.failure();

  // The grant is moved into the storing job below, and its token is still needed if that job
  // fails.
  const std::string token = grant->access_token;
  Result<StoredSession> stored = fail(kAiUnavailable);
  if (auto change = begin_settings_change(ai); !change) {
    stored = change.failure();
  } else {
    auto storing = blocking_store_session(runtime, ai, std::move(*change), std::move(*grant), *generation);
    stored = co_await std::move(storing);
  }
  // After a success only the token recovered from a damaged account file, if there is one, is
  // revoked. After a failure it is the new token, because the maker has issued a session that this
  // computer did not keep.
  std::optional<std::string> revoked = stored ? std::move(stored->abandoned_token) : std::optional<std::string>(token);
  if (revoked) {
    auto abandoning = abandon_token(ai, std::move(*revoked));
    co_await std::move(abandoning);
  }
  if (!stored) co_return stored.failure();
  co_return to_json(stored->view);
}

base::Task<Result<boost::json::value>> sign_out(base::Runtime& runtime, const AiBackend& ai) {
  auto locking = ai.pending_sign_in->lock();
  auto slot = co_await std::move(locking);
  // Advanced before the account operation is requested, so an attempt carrying the earlier
  // generation fails its epoch check even if this sign-out is then refused.
  ai.maker_session_epoch->fetch_add(1);
  const auto operation = begin_account_operation(ai);
  if (!operation) co_return operation.failure();
  slot->reset();
  if (auto open = ensure_not_closing(ai); !open) co_return open.failure();

  auto reading = blocking_read_session_token(runtime, ai);
  auto token = co_await std::move(reading);
  if (!token) co_return token.failure();
  // With no stored token there is nothing to revoke, yet the account is still forgotten below.
  if (*token) {
    auto revoking = revoke_session(ai.account_client, std::move(**token));
    if (auto revoked = co_await std::move(revoking); !revoked) co_return revoked.failure();
  }
  // Begun only after the revocation has been answered, so the settings change is not held across
  // that network request.
  auto change = begin_settings_change(ai);
  if (!change) co_return change.failure();
  auto forgetting = blocking_forget_account(runtime, ai, std::move(*change));
  auto view = co_await std::move(forgetting);
  if (!view) co_return view.failure();
  co_return to_json(*view);
}

}  // namespace

Result<PasswordCredentials> check_password_credentials(const boost::json::value& credentials) {
  auto checked = json::from_value<PasswordCredentials>(credentials);
  if (!checked) return fail(kCredentialsInvalid);
  checked->email = std::string(platform::trim_white_space(checked->email));
  // Sizes are taken after trimming: an address of 254 bytes between spaces is within the limit,
  // one of 255 is not. A password of a single space counts as one byte and is accepted.
  if (checked->email.size() > kLongestAddress || !is_valid_email(checked->email) || checked->password.empty() ||
      checked->password.size() > kLongestPassword) {
    return fail(kCredentialsInvalid);
  }
  return std::move(*checked);
}

// `credentials` is taken by value so that this coroutine's frame owns it while the inner one works
// on a reference.
base::Task<Result<boost::json::value>> sign_in_morvane_with_password(base::Runtime& runtime, const AiBackend& ai,
                                                                     boost::json::value credentials) {
  auto signing_in = sign_in_with_password(runtime, ai, credentials);
  co_return envelope_result(co_await std::move(signing_in));
}

base::Task<Result<boost::json::value>> sign_out_morvane(base::Runtime& runtime, const AiBackend& ai) {
  auto signing_out = sign_out(runtime, ai);
  co_return envelope_result(co_await std::move(signing_out));
}

base::Task<Result<boost::json::value>> open_plinks_pricing(base::Runtime& runtime, const AiBackend& ai) {
  Result<void> opened = ensure_not_closing(ai);
  if (opened) {
    auto opening = open_maker_page(runtime, ai, "/pricing.html", kAiUnavailable);
    opened = co_await std::move(opening);
  }
  co_return envelope_result(opened);
}

}  // namespace penwise
