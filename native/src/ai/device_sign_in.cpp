/*
 * Drives the device sign-in as three commands (start, poll, cancel) that share the
 * `pending_sign_in` slot and the maker-session epoch. Start and poll keep the slot's lock until
 * they return, network exchanges included, so they run one after the other. Cancel raises the
 * epoch before it waits for that lock, which is how it overtakes a start or poll already under
 * way. A successful start leaves the attempt in the slot, polls work on it there, and an approval
 * takes it out before the session is stored. The public commands turn each outcome into the reply
 * envelope.
 */
#include "ai/device_sign_in.h"

#include "ai/envelope.h"
#include "ai/session_storage.h"
#include "app/browser_opener.h"
#include "platform/json_record.h"

#include <boost/json/object.hpp>

#include <utility>

namespace penwise {

namespace {

boost::json::value sign_in_status(std::string_view status) { return boost::json::object{{"status", status}}; }

// The slot is filled in the last step, so a failure after the admission leaves no attempt waiting;
// a refused admission leaves an earlier attempt as it was.
base::Task<Result<boost::json::value>> start_sign_in(base::Runtime& runtime, const AiBackend& ai) {
  if (auto open = ensure_not_closing(ai); !open) co_return open.failure();
  auto locking = ai.pending_sign_in->lock();
  auto slot = co_await std::move(locking);
  // Checked again because the wait for the lock can last as long as another command's network
  // exchange, and the window may have begun to close meanwhile.
  if (auto open = ensure_not_closing(ai); !open) co_return open.failure();
  auto admitting = admit_new_session(runtime, ai, *slot);
  const auto admitted = co_await std::move(admitting);
  if (!admitted) co_return admitted.failure();
  const std::uint64_t generation = *admitted;

  auto request = maker_auth_request(ai.account_client, "start");
  if (!request) co_return request.failure();
  request->headers.emplace_back("Content-Type", "application/json");
  request->body = "{}";
  auto sending = ai.account_client->http->send(std::move(*request));
  const auto result = co_await std::move(sending);
  const int status = reply_status(result);
  if (status < 200 || status > 299) co_return fail(kMakerUnreachable);
  const auto body = read_auth_reply(result);
  if (!body) co_return body.failure();
  const auto started = parse_started(*body);
  if (!started) co_return started.failure();
  auto pending = begin_pending_sign_in(*started, ai.account_services->monotonic());
  if (!pending) co_return pending.failure();

  auto showing = open_maker_page(runtime, ai, "/penwise-connect.html", kMakerUnreachable);
  if (auto shown = co_await std::move(showing); !shown) co_return shown.failure();
  if (auto open = ensure_not_closing(ai); !open) co_return open.failure();
  // A cancel needs no lock to raise the epoch, so it can land during any wait above. If the
  // admission gave 5 and a cancel made it 6, the attempt ends here and the slot stays empty.
  if (ai.maker_session_epoch->load() != generation) co_return fail(kSignInCancelled);

  // Built before `*pending` is moved into the slot on the next step; the device code is left out
  // of the answer.
  boost::json::object prompt{
      {"code", pending->user_code}, {"intervalSeconds", pending->interval}, {"expiresIn", pending->expires_in}};
  *slot = PendingAttempt{generation, std::move(*pending)};
  co_return boost::json::value(std::move(prompt));
}

// The approval of the attempt `generation`: stored while the epoch still holds that value, else
// revoked at the maker.
base::Task<Result<boost::json::value>> keep_approved_session(base::Runtime& runtime, const AiBackend& ai,
                                                             SessionGrant grant, std::uint64_t generation) {
  if (ai.maker_session_epoch->load() != generation) {
    auto abandoning = abandon_token(ai, grant.access_token);
    co_await std::move(abandoning);
    co_return sign_in_status("expired");
  }
  // The token is already valid at the maker, so a refused settings change must revoke it before
  // the failure is returned.
  auto change = begin_settings_change(ai);
  if (!change) {
    auto abandoning = abandon_token(ai, grant.access_token);
    co_await std::move(abandoning);
    co_return change.failure();
  }
  // Copied because the grant moves into the storing job, and a failed store still needs the token
  // to revoke it.
  const std::string token = grant.access_token;
  auto storing = blocking_store_session(runtime, ai, std::move(*change), std::move(grant), generation);
  auto stored = co_await std::move(storing);
  if (!stored) {
    auto abandoning = abandon_token(ai, token);
    co_await std::move(abandoning);
    co_return stored.failure();
  }
  // Even a successful store can hand back a token to give up; the answer stays "connected".
  if (stored->abandoned_token) {
    auto abandoning = abandon_token(ai, std::move(*stored->abandoned_token));
    co_await std::move(abandoning);
  }
  co_return boost::json::value(boost::json::object{{"status", "connected"}, {"settings", to_json(stored->view)}});
}

// Each call sends at most one request. A temporary trouble keeps the attempt in the slot, while a
// final answer empties it, so the following poll reports "expired".
base::Task<Result<boost::json::value>> poll_sign_in(base::Runtime& runtime, const AiBackend& ai) {
  if (auto open = ensure_not_closing(ai); !open) co_return open.failure();
  auto locking = ai.pending_sign_in->lock();
  auto slot = co_await std::move(locking);
  if (!*slot) co_return sign_in_status("expired");
  PendingSignIn& sign_in = (*slot)->sign_in;
  // Copied out because `sign_in` refers into the slot and dangles after `reset()`, while the
  // generation is still needed once the slot is empty.
  const std::uint64_t generation = (*slot)->generation;
  const auto now = ai.account_services->monotonic();
  if (now >= sign_in.expires_at) {
    slot->reset();
    co_return sign_in_status("expired");
  }
  // A page that polls too early gets "pending" without a request. With an interval of 5 s and a
  // poll sent at 100 s, a call at 103 s ends here.
  if (now < sign_in.next_poll_at) co_return sign_in_status("pending");
  sign_in.next_poll_at = now + sign_in.poll_interval;

  auto request = maker_auth_request(ai.account_client, "token");
  if (!request) {
    slot->reset();
    co_return request.failure();
  }
  std::string body = R"({"device_code":)";
  json::append_string(body, sign_in.device_code);
  body += '}';
  request->headers.emplace_back("Content-Type", "application/json");
  request->body = std::move(body);
  auto sending = ai.account_client->http->send(std::move(*request));
  const auto result = co_await std::move(sending);
  const int status = reply_status(result);
  // No status, 429 and 5xx count as temporary: the attempt survives with a new poll time, and only
  // a 429 passes on the service's own waiting hint.
  if (status == 0 || status == 429 || (status >= 500 && status <= 599)) {
    std::optional<std::uint64_t> hint;
    if (status == 429) {
      const auto& headers = result.ok() ? result.reply().headers : result.error().headers;
      hint = retry_after_seconds(platform::find_header(headers, "Retry-After"));
    }
    schedule_next_poll(sign_in, hint, ai.account_services->monotonic());
    co_return sign_in_status("pending");
  }
  if (status == 400 || status == 404 || status == 410) {
    slot->reset();
    co_return sign_in_status("expired");
  }
  if (status < 200 || status > 299) {
    slot->reset();
    co_return fail(kMakerReplyInvalid);
  }
  const auto reply = read_auth_reply(result);
  // A failed read is carried over into the token's result type, so both kinds of failure drop the
  // attempt in one place.
  auto token = reply ? parse_token_response(*reply) : Result<std::optional<ApprovedToken>>(reply.failure());
  if (!token) {
    slot->reset();
    co_return token.failure();
  }
  // Not approved yet: the attempt stays, with the poll time set before the request.
  if (!*token) co_return sign_in_status("pending");

  // Emptied before the token is checked, so one approval is handled once, whatever the check or
  // the store then says.
  slot->reset();
  auto grant = check_token_response(*token, wall_clock_seconds());
  if (!grant) co_return grant.failure();
  auto keeping = keep_approved_session(runtime, ai, std::move(*grant), generation);
  co_return co_await std::move(keeping);
}

}  // namespace

// `path` is appended to the base address as it is, so it brings its own leading slash.
base::Task<Result<void>> open_maker_page(base::Runtime& runtime, const AiBackend& ai, std::string_view path,
                                         std::string_view job_failure) {
  try {
    auto opening =
        open_url_blocking(runtime, *ai.account_services->opener, ai.account_services->base_address + std::string(path));
    co_return co_await std::move(opening);
  } catch (...) {
    co_return fail(job_failure);
  }
}

// The caller must hold the lock that guards `slot`. The account check comes first, so a refusal
// changes neither the slot nor the epoch; `fetch_add` gives the old value, hence the added 1.
base::Task<Result<std::uint64_t>> admit_new_session(base::Runtime& runtime, const AiBackend& ai,
                                                    std::optional<PendingAttempt>& slot) {
  auto asking = blocking_has_active_account(runtime, ai);
  const auto active = co_await std::move(asking);
  if (!active) co_return active.failure();
  if (*active) co_return fail(kSignOutBeforeNewAccount);
  slot.reset();
  co_return ai.maker_session_epoch->fetch_add(1) + 1;
}

base::Task<void> abandon_token(const AiBackend& ai, std::string token) {
  auto revoking = revoke_session(ai.account_client, std::move(token));
  (void)co_await std::move(revoking);
}

base::Task<Result<boost::json::value>> start_morvane_sign_in(base::Runtime& runtime, const AiBackend& ai) {
  auto starting = start_sign_in(runtime, ai);
  co_return envelope_result(co_await std::move(starting));
}

base::Task<Result<boost::json::value>> poll_morvane_sign_in(base::Runtime& runtime, const AiBackend& ai) {
  auto polling = poll_sign_in(runtime, ai);
  co_return envelope_result(co_await std::move(polling));
}

base::Task<Result<boost::json::value>> cancel_morvane_sign_in(const AiBackend& ai) {
  const std::uint64_t cancelled = ai.maker_session_epoch->fetch_add(1) + 1;
  auto locking = ai.pending_sign_in->lock();
  auto slot = co_await std::move(locking);
  // A newer start may have taken the lock first. If this cancel raised the epoch to 6, a waiting
  // attempt 5 is dropped, but an attempt 7 is kept.
  if (*slot && (*slot)->generation < cancelled) slot->reset();
  co_return envelope_result(Result<void>{});
}

}  // namespace penwise
