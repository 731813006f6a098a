// The account commands on a real AI back-end state: the fake account service over HTTPS, the
// recording browser, a monotonic clock the test moves, the settings store in a scratch profile and
// the in-memory keyring.

#include "ai/device_sign_in.h"
#include "ai/password_sign_in.h"
#include "ai/session_storage.h"
#include "app/browser_opener.h"
#include "app/window_guard.h"
#include "tests/fakes/await_task.h"
#include "tests/fakes/fake_maker.h"
#include "tests/fakes/memory_credential_store.h"
#include "tests/fakes/temp_dir.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

namespace penwise {
namespace {

using namespace std::chrono_literals;
namespace bj = boost::json;
using fakes::MemoryCredentialStore;
using testing::FakeMaker;
using testing::ScriptedReply;

// Each test gets its own back end, fake service, browser, keyring and profile directory. Tests
// drive the commands through the helpers below, which run one task to its end, and move the
// polling clock only with pass.
class AccountCommands : public ::testing::Test {
 protected:
  AccountCommands() {
    AccountServices services;
    services.base_address = maker.origin();
    services.ca_file = authority.ca_file();
    services.opener = browser;
    services.request_limit = 5s;
    // The lambda captures the fixture and reads the test's clock on each call, so start_time and
    // seconds_passed must outlive ai. A stored session's expiry is in wall-clock seconds instead
    // and does not move with this clock.
    services.monotonic = [this] { return start_time + std::chrono::seconds(seconds_passed.load()); };
    auto made = new_ai_backend(profile.path(), keyring, {}, std::move(services));
    // A constructor cannot use the ASSERT macros, which return from the function, so a failed
    // set-up throws and ends the test.
    if (!made) throw std::runtime_error(made.error());
    ai = std::move(*made);
  }

  // The command's envelope.
  bj::value run(base::Task<Result<bj::value>> task) {
    auto answer = fakes::await_task(runtime, std::move(task));
    // A command reports its failures inside the envelope, as ok false with error.message. A Result
    // that itself failed is something else and must not pass for one, so it throws.
    if (!answer) throw std::runtime_error("plain error: " + answer.error());
    return *answer;
  }
  static std::string error_of(const bj::value& envelope) {
    if (envelope.at("ok").as_bool()) return "ok";
    return std::string(envelope.at("error").at("message").as_string());
  }
  static std::string status_of(const bj::value& envelope) {
    if (!envelope.at("ok").as_bool()) return error_of(envelope);
    return std::string(envelope.at("value").at("status").as_string());
  }
  bj::value start() { return run(start_morvane_sign_in(runtime, ai)); }
  bj::value poll() { return run(poll_morvane_sign_in(runtime, ai)); }
  bj::value cancel() { return run(cancel_morvane_sign_in(ai)); }
  bj::value password(const std::string& email, const std::string& secret) {
    return run(sign_in_morvane_with_password(runtime, ai, bj::object{{"email", email}, {"password", secret}}));
  }
  bj::value sign_out() { return run(sign_out_morvane(runtime, ai)); }
  void pass(long seconds) { seconds_passed += seconds; }

  std::size_t steps(std::string_view step) {
    std::size_t count = 0;
    for (const auto& request : maker.peer().requests())
      count += request.target == "/api/auth/penwise/" + std::string(step);
    return count;
  }
  std::string account_path() const { return profile.path("morvane-account.json"); }
  bool has_account_file() const { return std::filesystem::exists(account_path()); }

  // Signs in through the device flow and answers the stored token.
  std::string connect() {
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this helper returns
    // the token. The approval has to come before the poll, and the 5 seconds match the first
    // interval; an earlier poll would answer pending without asking the service.
    EXPECT_TRUE(start().at("ok").as_bool());
    EXPECT_TRUE(maker.approve(maker.last_user_code()));
    pass(5);
    const auto connected = poll();
    EXPECT_EQ(status_of(connected), "connected") << connected;
    return maker.issued_tokens().back();
  }

  // Members are built in this order and destroyed in reverse: maker needs authority, and ai,
  // declared last, goes before the clock, keyring and browser it was given.
  testing::TestAuthority authority;
  FakeMaker maker{authority};
  std::shared_ptr<testing::RecordingOpener> browser = std::make_shared<testing::RecordingOpener>();
  std::shared_ptr<MemoryCredentialStore> keyring = std::make_shared<MemoryCredentialStore>();
  fakes::TempDir profile;
  const std::chrono::steady_clock::time_point start_time = std::chrono::steady_clock::now();
  // Atomic because a poll can run on a second thread beside the test's own.
  std::atomic<long> seconds_passed{0};
  base::Runtime runtime;
  AiBackend ai;
};

TEST_F(AccountCommands, DeviceSignInOpensTheConnectPageThenPollsOnItsOwnScheduleUntilConnected) {
  const auto prompt = start();
  ASSERT_TRUE(prompt.at("ok").as_bool()) << prompt;
  EXPECT_EQ(prompt.at("value"), (bj::object{{"code", "BCDF-2345"}, {"intervalSeconds", 5}, {"expiresIn", 600}}));
  EXPECT_EQ(browser->opened(), std::vector<std::string>{maker.origin() + "/penwise-connect.html"});

  EXPECT_EQ(status_of(poll()), "pending");  // before the interval: the service is not asked
  EXPECT_EQ(steps("token"), 0u);
  pass(5);
  EXPECT_EQ(status_of(poll()), "pending");
  EXPECT_EQ(steps("token"), 1u);

  ASSERT_TRUE(maker.approve("BCDF-2345"));
  // Polls are due at 5 and 10 seconds. The pending answer at 5 leaves the spacing at 5, so the
  // poll at 9 is answered without a request and only the one at 10 reaches the service, although
  // the approval was already given.
  pass(4);
  EXPECT_EQ(status_of(poll()), "pending");
  EXPECT_EQ(steps("token"), 1u);
  pass(1);
  const auto connected = poll();
  ASSERT_EQ(status_of(connected), "connected") << connected;
  const auto& settings = connected.at("value").at("settings");
  EXPECT_EQ(settings.at("connections").at(0).at("id"), "penwise-account");
  EXPECT_EQ(settings.at("account").at("email"), "yazar@example.com");

  const std::string token = maker.issued_tokens().at(0);
  const auto items = keyring->items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items.begin()->second, token);
  EXPECT_TRUE(has_account_file());
  // A missing file makes value_or return the token itself, which the search then finds at position
  // 0. The check thus fails instead of passing on an empty text.
  EXPECT_EQ(fakes::read_file(account_path()).value_or(token).find(token), std::string::npos);
  EXPECT_EQ(connected.at("value").at("settings").as_object().size(), 4u);  // no token in the view

  // The attempt is over; a second start is refused while the session is active.
  EXPECT_EQ(status_of(poll()), "expired");
  EXPECT_EQ(error_of(start()), kSignOutBeforeNewAccount);
}

TEST_F(AccountCommands, TheTokenStepsAnswersMapOntoPendingBackOffAndExpiry) {
  ASSERT_TRUE(start().at("ok").as_bool());
  ScriptedReply busy = FakeMaker::json_reply(429, "");
  busy.headers.emplace_back("Retry-After", "90");
  ScriptedReply dated = FakeMaker::json_reply(429, "");
  dated.headers.emplace_back("Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT");
  ScriptedReply silent;
  silent.close_without_answer = true;
  // One scripted reply is used for each request, in this order. Polls answered without asking take
  // none, so one request too many would shift the replies of the later steps.
  maker.script("token", {busy, dated, FakeMaker::json_reply(503, ""), silent,
                         FakeMaker::json_reply(200, FakeMaker::pending_body()), FakeMaker::json_reply(404, "")});
  // Seconds to wait before each poll, and whether the service is asked then.
  struct Step {
    long wait;
    std::size_t asked;
  } plan[] = {{5, 1}, {89, 1}, {1, 2}, {89, 2}, {1, 3}, {90, 4}, {90, 5}, {89, 5}, {1, 6}};
  // 429 with 90 s lifts the spacing to 90; a date and a 5xx keep 90; no reply keeps it too; pending
  // polls again after the spacing; 404 ends the attempt.
  for (const auto& step : plan) {
    // The nine polls fall at 5, 94, 95, 184, 185, 275, 365, 454 and 455 seconds. Those at 94, 184
    // and 454 come one second early and are answered without a request. The last stays below the
    // 600-second expiry, so it is the 404 that ends the attempt.
    pass(step.wait);
    const auto answer = poll();
    EXPECT_EQ(steps("token"), step.asked) << seconds_passed;
    EXPECT_EQ(status_of(answer), step.asked == 6 ? "expired" : "pending") << seconds_passed;
  }
  EXPECT_EQ(status_of(poll()), "expired");
}

TEST_F(AccountCommands, OtherStatusesAndRepliesEndTheAttempt) {
  struct Case {
    ScriptedReply reply;
    std::string answer;
  } cases[] = {
      {FakeMaker::json_reply(400, ""), "expired"},
      {FakeMaker::json_reply(410, ""), "expired"},
      {FakeMaker::json_reply(403, ""), std::string(kMakerReplyInvalid)},
      {FakeMaker::json_reply(302, ""), std::string(kMakerReplyInvalid)},
      {FakeMaker::json_reply(200, R"({"status":"denied"})"), std::string(kMakerReplyInvalid)},
      {FakeMaker::json_reply(200, FakeMaker::approved_body("short", "a@b")), std::string(kMakerReplyInvalid)},
      {FakeMaker::json_reply(200, FakeMaker::pending_body() + std::string(4'080, ' ')),
       std::string(kMakerReplyInvalid)},
  };
  // Each row makes its own start, polls once for the scripted reply and once more to show that the
  // attempt is gone. The last row would read as pending were it not padded past 4'096 bytes.
  for (auto& c : cases) {
    const auto started = start();
    ASSERT_TRUE(started.at("ok").as_bool()) << started;
    maker.script("token", {c.reply});
    pass(30);
    EXPECT_EQ(status_of(poll()), c.answer) << c.reply.status << " " << c.reply.body.substr(0, 40);
    EXPECT_EQ(status_of(poll()), "expired");
  }
  EXPECT_FALSE(has_account_file());
  EXPECT_TRUE(keyring->items().empty());

  // The attempt runs out at its expiry without asking.
  const auto restarted = start();
  ASSERT_TRUE(restarted.at("ok").as_bool()) << restarted;
  const auto asked = steps("token");
  // Exactly the lifetime given at the start: the moment of expiry itself already counts as
  // expired.
  pass(600);
  EXPECT_EQ(status_of(poll()), "expired");
  EXPECT_EQ(steps("token"), asked);
}

// Three ways to fail: an error status, a reply refused by the checks and a browser that does not
// open. The first two stop before the browser is called; the third comes after a valid reply, and
// even then no attempt may be left to poll.
TEST_F(AccountCommands, AFailedStartLeavesNoAttempt) {
  maker.script("start", {FakeMaker::json_reply(500, "")});
  EXPECT_EQ(error_of(start()), kMakerUnreachable);
  maker.script("start", {FakeMaker::json_reply(200, FakeMaker::started_body(std::string(43, 'd'), "BCDE-2345"))});
  EXPECT_EQ(error_of(start()), kMakerReplyInvalid);
  EXPECT_TRUE(browser->opened().empty());

  maker.script("start", {FakeMaker::json_reply(200, FakeMaker::started_body(std::string(43, 'd'), "BCDF-2345"))});
  browser->set_result(false);
  EXPECT_EQ(error_of(start()), kBrowserOpenFailed);
  pass(30);
  EXPECT_EQ(status_of(poll()), "expired");
  EXPECT_EQ(steps("token"), 0u);

  begin_ai_closing(ai, 7);
  EXPECT_EQ(error_of(start()), kWindowClosing);
  EXPECT_EQ(error_of(poll()), kWindowClosing);
  EXPECT_EQ(error_of(run(open_plinks_pricing(runtime, ai))), kWindowClosing);
  EXPECT_TRUE(cancel().at("ok").as_bool());  // allowed while closing
}

TEST_F(AccountCommands, AnApprovalThatArrivesAfterACancelIsRevokedNotStored) {
  ASSERT_TRUE(start().at("ok").as_bool());
  const std::string token = FakeMaker::new_token();
  ScriptedReply slow = FakeMaker::json_reply(200, FakeMaker::approved_body(token, "yazar@example.com"));
  slow.delay = 1s;
  maker.script("token", {slow});
  pass(5);
  // launch::async forces a second thread. A deferred call would run only at get(), after the
  // cancel, and no token request would be in flight to race with it.
  auto polling = std::async(std::launch::async, [this] { return poll(); });
  // Waiting for the token request fixes the order: a cancel before it would end the attempt with
  // no approval to revoke. The one-second delay of the reply leaves time for the cancel to come
  // first.
  ASSERT_TRUE(maker.peer().wait_for_requests(2, 10s));  // the start and the token step
  const auto cancelled = cancel();
  EXPECT_EQ(cancelled, (bj::object{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(status_of(polling.get()), "expired");
  ASSERT_TRUE(maker.peer().wait_for_requests(3, 10s));
  EXPECT_EQ(maker.revoked_tokens(), std::vector<std::string>{token});
  EXPECT_FALSE(has_account_file());
  EXPECT_TRUE(keyring->items().empty());
}

TEST_F(AccountCommands, ACancelThenANewStartKeepsTheNewAttempt) {
  ASSERT_TRUE(start().at("ok").as_bool());
  cancel();
  pass(5);
  EXPECT_EQ(status_of(poll()), "expired");
  ASSERT_TRUE(start().at("ok").as_bool());
  ASSERT_TRUE(maker.approve(maker.last_user_code()));
  pass(5);
  EXPECT_EQ(status_of(poll()), "connected");
}

// Only status 200 lets the body count as a session: the 201 row holds a well-formed approval and
// still answers unreachable. In the last row the reply is well formed but its address contains a
// space, so the refusal comes later, when a token has already been issued and must be revoked.
TEST_F(AccountCommands, PasswordSignInMapsEveryLoginStatus) {
  struct Case {
    int status;
    std::string body;
    std::string answer;
  } cases[] = {
      {400, "", std::string(kCredentialsInvalid)},
      {401, "", std::string(kLoginRefused)},
      {403, "", std::string(kLoginRefused)},
      {404, "", std::string(kPasswordLoginUnavailable)},
      {405, "", std::string(kPasswordLoginUnavailable)},
      {429, "", std::string(kTooManyLogins)},
      {201, FakeMaker::approved_body(FakeMaker::new_token(), "a@b"), std::string(kMakerUnreachable)},
      {302, "", std::string(kMakerUnreachable)},
      {500, "", std::string(kMakerUnreachable)},
      {200, FakeMaker::pending_body(), std::string(kMakerReplyInvalid)},
      {200, FakeMaker::approved_body(FakeMaker::new_token(), "a b@c"), std::string(kSessionReplyUnacceptable)},
  };
  for (const auto& c : cases) {
    maker.script("login", {FakeMaker::json_reply(c.status, c.body)});
    EXPECT_EQ(error_of(password("yazar@example.com", "parola")), c.answer) << c.status;
  }
  // The token of the refused address was revoked; nothing was kept.
  EXPECT_EQ(maker.revoked_tokens().size(), 1u);
  EXPECT_FALSE(has_account_file());
  EXPECT_TRUE(keyring->items().empty());
}

// The limits are inclusive: 242 letters plus the 12 characters of "@example.com" make 254 and
// pass, 255 do not; a password may have 1 to 1'024 characters. The address is trimmed, but a
// password of three spaces does not count as empty. Unlike in the service's replies, an unknown
// member is refused.
TEST_F(AccountCommands, PasswordCredentialsAreCheckedBeforeAnyExchange) {
  const std::string at = "@example.com";
  struct Case {
    bj::value credentials;
    bool ok;
  } cases[] = {
      {bj::object{{"email", "  yazar@example.com \t"}, {"password", "p"}}, true},
      {bj::object{{"email", std::string(254 - at.size(), 'a') + at}, {"password", std::string(1'024, 'p')}}, true},
      {bj::object{{"email", std::string(255 - at.size(), 'a') + at}, {"password", "p"}}, false},
      {bj::object{{"email", "yazar@example.com"}, {"password", std::string(1'025, 'p')}}, false},
      {bj::object{{"email", "yazar@example.com"}, {"password", "   "}}, true},
      {bj::object{{"email", "yazar@example.com"}, {"password", ""}}, false},
      {bj::object{{"email", "yazar@example.com"}, {"password", "p"}, {"remember", true}}, false},
      {bj::object{{"email", "yazar@example.com"}}, false},
      {bj::object{{"email", "yazar@example.com"}, {"password", 5}}, false},
      {bj::object{{"email", "yazar@@example.com"}, {"password", "p"}}, false},
      {bj::array{"yazar@example.com", "p"}, false},
  };
  for (const auto& c : cases) {
    const auto checked = check_password_credentials(c.credentials);
    EXPECT_EQ(checked ? std::string("ok") : checked.error(), c.ok ? "ok" : std::string(kCredentialsInvalid))
        << c.credentials;
  }
  EXPECT_EQ(check_password_credentials(cases[0].credentials)->email, "yazar@example.com");
  EXPECT_EQ(error_of(password("no-at", "p")), kCredentialsInvalid);
  EXPECT_EQ(steps("login"), 0u);
}

TEST_F(AccountCommands, PasswordSignInStoresTheSessionAndDropsAWaitingDeviceSignIn) {
  ASSERT_TRUE(start().at("ok").as_bool());
  maker.add_account("yazar@example.com", "gizli parola");
  const auto signed_in = password(" yazar@example.com ", "gizli parola");
  ASSERT_TRUE(signed_in.at("ok").as_bool()) << signed_in;
  EXPECT_EQ(signed_in.at("value").at("connections").at(0).at("id"), "penwise-account");
  EXPECT_EQ(steps("login"), 1u);
  const auto login = maker.peer().requests().back();
  EXPECT_EQ(login.body, R"({"email":"yazar@example.com","password":"gizli parola"})");

  // Five seconds would make a surviving device attempt due, so "expired" here can only mean that
  // it is gone.
  pass(5);
  EXPECT_EQ(status_of(poll()), "expired");  // the device attempt was dropped
  EXPECT_EQ(error_of(password("yazar@example.com", "gizli parola")), kSignOutBeforeNewAccount);
}

// The token is revoked before anything local is removed. If the local copy went first, a failed
// revocation would leave a live session with no token at hand to try again. The same session
// therefore meets no answer, then 500, then 200, and only the last clears the file and the
// keyring.
TEST_F(AccountCommands, SignOutRevokesFirstAndKeepsTheSessionWhileTheMakerIsOutOfReach) {
  const std::string token = connect();
  ScriptedReply silent;
  silent.close_without_answer = true;
  maker.script("revoke", {silent});
  EXPECT_EQ(error_of(sign_out()), kMakerUnreachable);
  EXPECT_TRUE(has_account_file());
  EXPECT_EQ(keyring->items().size(), 1u);

  maker.script("revoke", {FakeMaker::json_reply(500, "")});
  EXPECT_EQ(error_of(sign_out()), kSignOutRefused);
  EXPECT_TRUE(has_account_file());

  maker.script("revoke", {FakeMaker::json_reply(200, "")});
  const auto out = sign_out();
  ASSERT_TRUE(out.at("ok").as_bool()) << out;
  EXPECT_FALSE(out.at("value").as_object().contains("account"));
  EXPECT_TRUE(out.at("value").at("connections").as_array().empty());
  EXPECT_FALSE(has_account_file());
  EXPECT_TRUE(keyring->items().empty());
  EXPECT_EQ(maker.revoked_tokens().back(), token);

  // With no account, the unchanged view.
  EXPECT_TRUE(sign_out().at("ok").as_bool());
}

TEST_F(AccountCommands, AnExpiredSessionIsForgottenWithoutTheMaker) {
  // The account file names its keyring entry by this reference and does not hold the token, so a
  // test that writes the file by hand must fill both.
  const std::string reference = new_credential_ref(kSessionCredentialPrefix);
  ASSERT_TRUE(keyring->set_secret(reference, FakeMaker::new_token()));
  fakes::write_file(account_path(), R"({"email":"a@b","expires_at":1000,"credential_ref":")" + reference + R"("})");
  // Were the service asked, this 500 would make the sign-out fail. The expires_at of 1000 is long
  // past, so the session is dropped locally without a request.
  maker.script("revoke", {FakeMaker::json_reply(500, "")});
  const auto out = sign_out();
  ASSERT_TRUE(out.at("ok").as_bool()) << out;
  EXPECT_EQ(steps("revoke"), 0u);
  EXPECT_FALSE(has_account_file());
  EXPECT_TRUE(keyring->items().empty());
}

TEST_F(AccountCommands, ASignOutBesideAGenerationIsRefusedButStillEndsTheSessionEpoch) {
  connect();
  const auto before = ai.maker_session_epoch->load();
  auto slot = take_generation_slot(ai, "g1");
  ASSERT_TRUE(slot);
  EXPECT_EQ(error_of(sign_out()), kWaitForRunningAi);
  EXPECT_EQ(error_of(password("a@b", "p")), kWaitForRunningAi);
  // Two commands were refused but the epoch moved by one: the refused password sign-in does not
  // count. The move matters to a sign-in still under way, since store_session refuses a grant
  // whose generation no longer matches the epoch.
  EXPECT_EQ(ai.maker_session_epoch->load(), before + 1);
  EXPECT_TRUE(has_account_file());
}

TEST_F(AccountCommands, ThePricingPageOpensInTheBrowser) {
  EXPECT_EQ(run(open_plinks_pricing(runtime, ai)), (bj::object{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(browser->opened(), std::vector<std::string>{maker.origin() + "/pricing.html"});
  browser->set_result(false);
  EXPECT_EQ(error_of(run(open_plinks_pricing(runtime, ai))), kBrowserOpenFailed);
}

// store_session on its own, under the store mutex as its job runs it.
class SessionStorage : public AccountCommands {
 protected:
  // generation is the epoch value the caller expects; store_session compares it with the present
  // epoch. In a new fixture the epoch is 0, so 0 matches, and 1 plays a sign-in whose epoch has
  // since moved.
  Result<StoredSession> store(const SessionGrant& grant, std::uint64_t generation) {
    return with_settings_store(*ai.settings, [&](SettingsStore& settings) {
      return store_session(settings, grant, *ai.maker_session_epoch, generation);
    });
  }
  SessionGrant grant() const { return {FakeMaker::new_token(), "yazar@example.com", wall_clock_seconds() + 3'600}; }
};

TEST_F(SessionStorage, NothingIsKeptForABadGrantAMovedEpochOrAKeyringThatReadsBackOtherBytes) {
  SessionGrant spaced = grant();
  spaced.email = "ya zar@example.com";
  SessionGrant past = grant();
  past.expires_at = wall_clock_seconds() - 1;
  EXPECT_EQ(store(spaced, 0).error(), kSessionReplyUnacceptable);
  EXPECT_EQ(store(past, 0).error(), kSessionReplyUnacceptable);
  EXPECT_EQ(store(grant(), 1).error(), kSignInCancelled);
  // The entry is written and then read back. With get failing, the fresh entry cannot be confirmed
  // and has to be removed again, which the empty keyring at the end shows.
  keyring->set_failing(MemoryCredentialStore::Operation::get);
  EXPECT_EQ(store(grant(), 0).error(), kKeychainUnavailable);
  keyring->set_failing(MemoryCredentialStore::Operation::get, false);
  keyring->set_failing(MemoryCredentialStore::Operation::set);
  EXPECT_EQ(store(grant(), 0).error(), kKeychainUnavailable);
  EXPECT_TRUE(keyring->items().empty());
  EXPECT_FALSE(has_account_file());
}

TEST_F(SessionStorage, ANewSessionReplacesAnExpiredOneAndItsEntry) {
  const std::string old_ref = new_credential_ref(kSessionCredentialPrefix);
  ASSERT_TRUE(keyring->set_secret(old_ref, FakeMaker::new_token()));
  fakes::write_file(account_path(), R"({"email":"a@b","expires_at":1000,"credential_ref":")" + old_ref + R"("})");
  const SessionGrant fresh = grant();
  const auto stored = store(fresh, 0);
  ASSERT_TRUE(stored) << stored.error();
  // The old session had expired, so no token is handed back for revocation, though its keyring
  // entry is still deleted.
  EXPECT_FALSE(stored->abandoned_token);
  const auto items = keyring->items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_NE(items.begin()->first, old_ref);
  EXPECT_EQ(items.begin()->second, fresh.access_token);
  // The whole file is compared, so the member order and the absence of the token are fixed along
  // with the values. The reference must be the name of the new keyring entry.
  EXPECT_EQ(fakes::read_file(account_path()).value_or(""),
            R"({"email":"yazar@example.com","expires_at":)" + std::to_string(fresh.expires_at) +
                R"(,"credential_ref":")" + items.begin()->first + R"("})");
  EXPECT_EQ(stored->view.connections.at(0).id, "penwise-account");
}

TEST_F(SessionStorage, TheSessionADamagedFileNamedIsHandedBackForRevocationNotLeftBehind) {
  const std::string old_ref = new_credential_ref(kSessionCredentialPrefix);
  const std::string old_token = FakeMaker::new_token();
  ASSERT_TRUE(keyring->set_secret(old_ref, old_token));
  // A fourth member makes the file unreadable; its reference can still be made out.
  fakes::write_file(account_path(),
                    R"({"email":"a@b","expires_at":99999999999,"credential_ref":")" + old_ref + R"(","extra":1})");
  // The old keyring entry is deleted during this call, so abandoned_token is what the caller has
  // left to revoke the old session with.
  const auto stored = store(grant(), 0);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->abandoned_token, old_token);
  EXPECT_FALSE(keyring->items().contains(old_ref));
  EXPECT_EQ(keyring->items().size(), 1u);
}

TEST_F(AccountCommands, SigningInOverADamagedAccountFileRevokesTheSessionItNamed) {
  const std::string old_ref = new_credential_ref(kSessionCredentialPrefix);
  const std::string old_token = FakeMaker::new_token();
  ASSERT_TRUE(keyring->set_secret(old_ref, old_token));
  // Spaces after the closing brace leave the JSON valid, so it is the length that makes this file
  // unreadable, a different damage from the extra member above. Read normally, its far-off expiry
  // would count as an active session and the start would be refused.
  fakes::write_file(account_path(), std::string(R"({"email":"a@b","expires_at":99999999999,"credential_ref":")") +
                                        old_ref + R"("})" + std::string(2'100, ' '));
  const std::string token = connect();
  EXPECT_EQ(maker.revoked_tokens(), std::vector<std::string>{old_token});
  const auto items = keyring->items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items.begin()->second, token);
}

}  // namespace
}  // namespace penwise
