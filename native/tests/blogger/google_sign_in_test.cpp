// The Google sign-in end to end: the program opens the authorisation page in a recording browser,
// which plays Google's consent page and the browser's requests against the loopback listener, and
// the code is exchanged at a fake token endpoint that checks the proof key.

#include "blogger/blogger_client.h"
#include "blogger/google_sign_in.h"
#include "platform/crypto.h"
#include "tests/fakes/await_task.h"
#include "tests/fakes/fake_google.h"
#include "tests/fakes/loopback_browser.h"
#include "tests/fakes/memory_credential_store.h"
#include "tests/fakes/temp_dir.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace penwise {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using fakes::MemoryCredentialStore;
using testing::AuthorizationVisit;
using testing::callback_request;
using testing::loopback_exchange;
using testing::LoopbackBrowser;
using Kind = OAuthCallback::Kind;

// The credential stores in these tests hold plain strings, so the key is turned into a std::string
// once, for put and for comparing whole maps.
const std::string kToken = std::string(kBloggerRefreshTokenRef);
// The three replies come from loopback_reply itself. LoopbackReplies checks their text, which lets
// the sign-in tests compare a whole reply with one of these.
const std::string kInvalidReply = loopback_reply(Kind::invalid);
const std::string kCodeReply = loopback_reply(Kind::code);
const std::string kStoppedReply = loopback_reply(Kind::stopped);

// The fake Google and the backend's ca_file must come from the same authority, so both use this
// one instance. It is built on first use and shared by all tests in the process.
const testing::TestAuthority& authority() {
  static const testing::TestAuthority instance;
  return instance;
}

// Compared as a whole value, so an extra member in the answer, such as a token, fails the test as
// well.
json::value connected() { return json::object{{"configured", true}, {"connected", true}}; }

// GoogleTest builds a new fixture for each test, so tokens and replies do not carry over between
// tests. Within a test, every backend made here works on the same store_, dir_ and google_.
class GoogleSignIn : public ::testing::Test {
 protected:
  // Each call gives a backend with a gate of its own: a permit held on one does not make another
  // busy. The accounts origin only shows up in the address handed to the opener, while token
  // requests go to google_.
  BloggerBackend backend(std::shared_ptr<platform::Opener> opener, BloggerTimings timings = {}) {
    BloggerServices services{.origins = {.accounts = "https://accounts.example", .oauth = google_.origin(),
                                         .api = google_.origin()},
                             .ca_file = authority().ca_file(),
                             .opener = std::move(opener),
                             .timings = timings};
    return new_blogger_backend(dir_.path(), store_, GoogleClient{"penwise-client", "s3cret"}, std::move(services));
  }

  // What Google's consent page does when the user approves: the redirect with a fresh code.
  std::string approve(const AuthorizationVisit& visit, std::string_view extra_query = "") {
    // Client, challenge and redirect are read from the visited address rather than from constants,
    // so the code is tied to what the program really sent.
    const std::string code =
        google_.issue_code(visit.value("client_id"), visit.value("code_challenge"), visit.value("redirect_uri"));
    // extra_query is pasted directly in front of "code=", so a caller that passes one must end it
    // with "&".
    return record(loopback_exchange(visit.port(), callback_request(std::string(extra_query) + "code=" + code +
                                                                   "&scope=x&state=" + visit.value("state"))));
  }

  // Handlers run beside the test's own thread, hence the lock. The reply is handed back so that
  // approve can return it.
  std::string record(std::string reply) {
    std::lock_guard lock(mutex_);
    replies_.push_back(reply);
    return reply;
  }
  // Returns a copy made under the lock, so a caller can walk it while a handler is still
  // recording.
  std::vector<std::string> replies() {
    std::lock_guard lock(mutex_);
    return replies_;
  }

  // Runs a whole sign-in and blocks until it answers. The 60s bounds the test's own wait and lies
  // far above the sign-in limits of 600ms and 1'000ms that the time limit test sets.
  Result<json::value> connect(const BloggerBackend& blogger) {
    return fakes::await_task(runtime_, blogger_connect(runtime_, blogger), 60s);
  }

  // Members are destroyed in reverse order: runtime_ goes before google_, store_ and dir_, which
  // its tasks use. Keep it declared after them.
  fakes::TempDir dir_;
  std::shared_ptr<MemoryCredentialStore> store_ = std::make_shared<MemoryCredentialStore>();
  testing::FakeGoogle google_{authority(), "penwise-client", "s3cret"};
  base::Runtime runtime_;
  // Guards replies_; reach it only through record() and replies().
  std::mutex mutex_;
  std::vector<std::string> replies_;
};

TEST(ProofKey, StateVerifierAndChallenge) {
  const ProofKey key = new_proof_key();
  EXPECT_EQ(key.state.size(), 32u);
  EXPECT_EQ(key.verifier.size(), 64u);
  for (const auto& text : {key.state, key.verifier}) {
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos) << text;
  }
  // In 32 hex digits, index 12 is where a UUID written without hyphens carries its version. The
  // verifier is two such runs, so the same digit returns at 32 + 12 = 44.
  EXPECT_EQ(key.state[12], '4');
  EXPECT_EQ(key.verifier[12], '4');
  EXPECT_EQ(key.verifier[44], '4');
  // The digest is taken over the verifier's 64 characters as text, not over the 32 bytes they
  // spell. Its 256 bits at 6 bits a character need 43 characters once the padding is dropped.
  const auto digest = platform::sha256(key.verifier);
  EXPECT_EQ(key.challenge,
            platform::base64url_unpadded(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size())));
  EXPECT_EQ(key.challenge.size(), 43u);
  EXPECT_NE(new_proof_key().state, key.state);
}

// Comparing the complete string fixes the order of the parameters and their escaping: ":" and "/"
// in the redirect and scope become %3A and %2F, while "-" and "_" in the challenge stay as they
// are.
TEST(AuthorizationAddress, NineParametersInTheirOrder) {
  BloggerServices services{.origins = {.accounts = "https://accounts.google.com", .oauth = "", .api = ""},
                           .ca_file = std::nullopt,
                           .opener = nullptr,
                           .timings = {}};
  const auto blogger = new_blogger_backend("/p", std::make_shared<MemoryCredentialStore>(),
                                           GoogleClient{"123-abc.apps.googleusercontent.com", "secret"}, services);
  const ProofKey key{"0123456789abcdef0123456789abcdef", std::string(64, 'a'), "CHALLENGE_-x"};
  const auto address = build_google_auth_url(blogger, "http://127.0.0.1:4711/oauth/callback", key);
  ASSERT_TRUE(address);
  EXPECT_EQ(*address,
            "https://accounts.google.com/o/oauth2/v2/auth?client_id=123-abc.apps.googleusercontent.com"
            "&redirect_uri=http%3A%2F%2F127.0.0.1%3A4711%2Foauth%2Fcallback&response_type=code"
            "&scope=https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fblogger&access_type=offline&prompt=consent"
            "&state=0123456789abcdef0123456789abcdef&code_challenge=CHALLENGE_-x&code_challenge_method=S256");
  // Works on a copy so that only the accounts origin differs. An origin that cannot be parsed must
  // give an error, not a malformed address for the browser.
  auto broken = blogger;
  broken.services.origins.accounts = "not an address";
  EXPECT_EQ(build_google_auth_url(broken, "http://127.0.0.1:1/oauth/callback", key).error(), kBloggerFailed);
}

// The request form and the state decide first: a wrong method, path or version, or anything but
// exactly one matching state, is invalid. Only then does the code count, and an unusable one means
// stopped. The difference matters because a stopped callback ends the sign-in, whereas the
// listener goes on waiting after an invalid one.
TEST(OAuthCallbackLine, WhatTheListenerAccepts) {
  const std::string state = "0123456789abcdef0123456789abcdef";
  // The code column holds the decoded value, so "4%2F0Ab" must come out as "4/0Ab". For the other
  // two kinds it is empty, even where the line carried a code.
  const struct {
    std::string line;
    Kind kind;
    std::string code;
  } cases[] = {
      {"GET /oauth/callback?state=" + state + "&code=4/0Ab-c_d HTTP/1.1", Kind::code, "4/0Ab-c_d"},
      {"GET /oauth/callback?code=4%2F0Ab&scope=x&state=" + state + " HTTP/1.1", Kind::code, "4/0Ab"},
      {"GET /oauth/callback?state=" + state + "&error=access_denied HTTP/1.1", Kind::stopped, ""},
      {"GET /oauth/callback?state=" + state + "&code= HTTP/1.1", Kind::stopped, ""},
      {"GET /oauth/callback?state=" + state + "&code=a+b HTTP/1.1", Kind::stopped, ""},
      {"GET /oauth/callback?state=" + state + "&code=a&code=a HTTP/1.1", Kind::stopped, ""},
      {"GET /oauth/callback?state=" + state + "&code=" + std::string(4'097, 'c') + " HTTP/1.1", Kind::stopped, ""},
      {"GET /oauth/callback?state=" + state + "&state=" + state + "&code=a HTTP/1.1", Kind::invalid, ""},
      {"GET /oauth/callback?state=x&code=a HTTP/1.1", Kind::invalid, ""},
      {"GET /oauth/callback?code=a HTTP/1.1", Kind::invalid, ""},
      {"GET /oauth/callback?state=" + state + "&code=a HTTP/1.0", Kind::invalid, ""},
      {"GET /oauth/callback?state=" + state + "&code=a HTTP/1.1 x", Kind::invalid, ""},
      {"POST /oauth/callback?state=" + state + "&code=a HTTP/1.1", Kind::invalid, ""},
      {"get /oauth/callback?state=" + state + "&code=a HTTP/1.1", Kind::invalid, ""},
      {"GET /oauth/callback/?state=" + state + "&code=a HTTP/1.1", Kind::invalid, ""},
      {"GET /favicon.ico HTTP/1.1", Kind::invalid, ""},
      {"GET /oauth/callback?state=" + state + "&code=a", Kind::invalid, ""},
      {"", Kind::invalid, ""},
  };
  for (const auto& c : cases) {
    const auto outcome = parse_oauth_callback(c.line, state);
    // The cut to 120 characters keeps the line with the 4'097 character code from flooding a
    // failure message.
    EXPECT_EQ(outcome.kind, c.kind) << c.line.substr(0, 120);
    EXPECT_EQ(outcome.code, c.code) << c.line.substr(0, 120);
  }
}

// Content-Length has to equal the bytes of the sentence, 38 for the invalid reply, so a change of
// wording changes the number too. The callback's address carries the code and state, which
// no-referrer keeps out of later Referer headers.
TEST(LoopbackReplies, PlainTextThatIsNeverCached) {
  EXPECT_EQ(kInvalidReply,
            "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=UTF-8\r\nCache-Control: no-store\r\n"
            "Referrer-Policy: no-referrer\r\nConnection: close\r\nContent-Length: 38\r\n\r\n"
            "Invalid Penwise authorization request.");
  EXPECT_TRUE(kCodeReply.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_TRUE(kCodeReply.ends_with("Content-Length: 61\r\n\r\nPenwise received the Google authorization. Return to Penwise."));
  EXPECT_TRUE(kStoppedReply.ends_with("Content-Length: 48\r\n\r\nGoogle authorization stopped. Return to Penwise."));
}

// All nine requests go to the same listener within one sign-in. The first eight must each be
// refused without ending the wait or starting an exchange, or the approval at the end would find
// nobody listening.
TEST_F(GoogleSignIn, TheBrowsersStrayRequestsAreRefusedAndTheRealCallbackConnects) {
  std::chrono::steady_clock::duration silent_took{};
  auto browser = std::make_shared<LoopbackBrowser>([&](const AuthorizationVisit& visit) {
    const auto port = visit.port();
    const std::string state = visit.value("state");
    record(loopback_exchange(port, "GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    record(loopback_exchange(port, callback_request("state=" + state + "&code=4/x", "POST")));
    record(loopback_exchange(port, callback_request("state=" + state + "&state=" + state + "&code=4/x")));
    record(loopback_exchange(port, callback_request("state=0000&code=4/x")));
    record(loopback_exchange(port, callback_request("state=" + state + "&code=4/x", "GET", "HTTP/1.0")));
    const std::string head = "GET /oauth/callback?state=" + state;
    // Exactly 4'097 bytes with no line ending: the head is 58 characters with a 32 digit state,
    // and the rest is filled with 4'039 times "a".
    record(loopback_exchange(port, head + std::string(4'097 - head.size(), 'a')));
    const auto started = std::chrono::steady_clock::now();
    // Connects and sends nothing. The time until the reply shows how long the listener puts up
    // with a silent connection.
    record(loopback_exchange(port, ""));
    silent_took = std::chrono::steady_clock::now() - started;
    // The state matches here, yet the invalid reply is expected, so this request too must leave
    // the wait open for the approval.
    record(loopback_exchange(port, "GET /oauth/callback?state=" + state + " HTTP/1.1\r\n\r\n", 30ms));
    approve(visit);
  });
  const auto blogger = backend(browser);
  const auto answer = connect(blogger);
  // The sign-in may answer before the handler has recorded its last reply, so finish() must come
  // before silent_took and replies() are read.
  browser->finish();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, connected());

  // Each exchange completes before the next begins, so the order is fixed: eight refusals, then
  // the reply to the real code.
  std::vector<std::string> expected(8, kInvalidReply);
  expected.push_back(kCodeReply);
  EXPECT_EQ(replies(), expected);
  // The lower bound shows that a silent connection gets its time and is not dropped at once, the
  // upper one that it cannot hold up the real callback for long.
  EXPECT_GE(silent_took, 1'050ms);
  EXPECT_LT(silent_took, 3s);

  // The browser was sent to Google with this listener as the redirect; the proof key matched at
  // the token endpoint (the fake refuses a wrong verifier), and the refresh token is in the keyring.
  const auto visits = browser->visits();
  ASSERT_EQ(visits.size(), 1u);
  EXPECT_TRUE(visits[0].address.starts_with("https://accounts.example/o/oauth2/v2/auth?client_id=penwise-client&"));
  EXPECT_EQ(visits[0].value("redirect_uri"), "http://127.0.0.1:" + std::to_string(visits[0].port()) + "/oauth/callback");
  const auto issued = google_.issued_tokens();
  // One exchange issues two tokens, and the refresh token is the first. Comparing the whole store
  // shows that the access token was not kept beside it.
  ASSERT_EQ(issued.size(), 2u);
  EXPECT_EQ(store_->items(), (std::map<std::string, std::string>{{kToken, issued[0]}}));
  const auto token_requests = google_.peer().requests();
  // A single request means that none of the codes in the refused callbacks was tried at the token
  // endpoint.
  ASSERT_EQ(token_requests.size(), 1u);
  const auto form = platform::form_decode(token_requests[0].body);
  ASSERT_EQ(form.size(), 6u);
  EXPECT_EQ(form[0], (std::pair<std::string, std::string>{"client_id", "penwise-client"}));
  EXPECT_EQ(form[1], (std::pair<std::string, std::string>{"client_secret", "s3cret"}));
  EXPECT_EQ(form[2], (std::pair<std::string, std::string>{"grant_type", "authorization_code"}));
  // Code and verifier differ from run to run, so only their names are compared. Their values were
  // already put to the test when the fake accepted the exchange.
  EXPECT_EQ(form[3].first, "code");
  EXPECT_EQ(form[4].first, "code_verifier");
  EXPECT_EQ(form[5], (std::pair<std::string, std::string>{"redirect_uri", visits[0].value("redirect_uri")}));

  // No token reached the browser or a file, the listener is gone and the gate is free.
  for (const auto& reply : replies()) {
    for (const auto& token : issued) EXPECT_EQ(reply.find(token), std::string::npos);
  }
  EXPECT_TRUE(dir_.names().empty());
  // An empty reply means that nothing answered on the port, although the state is the right one.
  EXPECT_EQ(loopback_exchange(visits[0].port(), callback_request("state=" + visits[0].value("state") + "&code=4/y")), "");
  EXPECT_FALSE(blogger.operation_gate->busy());

  // Every operation turns the stored refresh token into an access token of its own.
  auto client = blogger_http_client(blogger);
  ASSERT_TRUE(client);
  const auto first = fakes::await_task(runtime_, fresh_access_token(runtime_, blogger, **client));
  const auto second = fakes::await_task(runtime_, fresh_access_token(runtime_, blogger, **client));
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  // Two tokens from the sign-in and one from each refresh make four, so a refresh does not issue a
  // new refresh token.
  EXPECT_EQ(google_.issued_tokens().size(), 4u);
}

TEST_F(GoogleSignIn, AnErrorInsteadOfACodeStopsTheSignInAndKeepsTheEarlierToken) {
  // Stored beforehand so that a sign-in that clears or overwrites the entry too early would show.
  store_->put(kToken, "1//earlier");
  auto browser = std::make_shared<LoopbackBrowser>([&](const AuthorizationVisit& visit) {
    record(loopback_exchange(visit.port(), callback_request("error=access_denied&state=" + visit.value("state"))));
  });
  const auto answer = connect(backend(browser));
  browser->finish();
  // A refusal on the consent page gives the same sentence as a cancel or a timeout. Without a code
  // there is nothing to exchange, so the token endpoint must see no request.
  EXPECT_EQ(answer.error(), kSignInEnded);
  EXPECT_EQ(replies(), std::vector<std::string>{kStoppedReply});
  EXPECT_EQ(store_->items().at(kToken), "1//earlier");
  EXPECT_TRUE(google_.peer().requests().empty());
}

TEST_F(GoogleSignIn, ACancelDuringTheWaitEndsItAtOnceButAnEarlierCancelDoesNot) {
  std::promise<void> opened;
  // The handler only signals and never calls the listener, so nothing but the cancel can end this
  // sign-in early.
  auto waiting = std::make_shared<LoopbackBrowser>([&](const AuthorizationVisit&) { opened.set_value(); });
  const auto blogger = backend(waiting);
  // Spawned instead of going through connect(), which would block this thread and leave nobody to
  // send the cancel.
  auto connecting = runtime_.spawn_future(fakes::optionally(blogger_connect(runtime_, blogger)));
  opened.get_future().wait();
  // The promise only tells that the browser was opened. The pause gives the sign-in time to reach
  // its wait, so that the cancel meets it there.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(blogger.operation_gate->busy());
  // Far short of the wait's own limit, with room for a busy machine.
  const auto cancelled_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(blogger_cancel_connect(blogger));
  // Waiting with a bound before get() lets a cancel without effect fail the test here instead of
  // blocking in get().
  ASSERT_EQ(connecting.wait_for(30s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 30s);
  EXPECT_EQ(connecting.get()->error(), kSignInEnded);
  EXPECT_FALSE(blogger.operation_gate->busy());
  waiting->finish();

  // A cancel sent before the sign-in began has no say over it.
  auto approving = std::make_shared<LoopbackBrowser>([&](const AuthorizationVisit& visit) { approve(visit); });
  const auto again = backend(approving);
  // The cancel succeeds even with no sign-in running, and it must not be remembered: the connect
  // that follows still has to go through.
  ASSERT_TRUE(blogger_cancel_connect(again));
  const auto answer = connect(again);
  approving->finish();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, connected());
}

TEST_F(GoogleSignIn, TheWaitHasItsTimeLimitEvenWhileTheExchangeRuns) {
  auto idle = std::make_shared<LoopbackBrowser>([](const AuthorizationVisit&) {});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(connect(backend(idle, BloggerTimings{.sign_in_wait = 600ms})).error(), kSignInEnded);
  // 50ms less than the limit, to leave room for timer inaccuracy. A sign-in that gave up at once
  // would still fail this.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 550ms);

  // The exchange's reply would come only after its request's own limit: the wait's limit ends it
  // first, with room for a busy machine.
  google_.intercept([](const testing::RecordedRequest& request, testing::FakeGoogle& google) {
    auto reply = google.handle(request);
    reply.delay = 20s;
    return std::optional<testing::ScriptedReply>(reply);
  });
  auto approving = std::make_shared<LoopbackBrowser>([&](const AuthorizationVisit& visit) { approve(visit); });
  const auto exchange_started = std::chrono::steady_clock::now();
  EXPECT_EQ(connect(backend(approving, BloggerTimings{.sign_in_wait = 1'000ms})).error(), kSignInEnded);
  EXPECT_LT(std::chrono::steady_clock::now() - exchange_started, 15s);
  approving->finish();
  // The fake did issue tokens for the late reply, but none of them may be stored after the sign-in
  // has ended.
  EXPECT_TRUE(store_->items().empty());
}

TEST_F(GoogleSignIn, TokenRepliesWithoutAUsableRefreshTokenChangeNothing) {
  // Two groups: a reply that is understood but brings no usable refresh token, the 400 included,
  // asks the user to reconnect. One that is not JSON, or whose token runs to 16'400 characters,
  // counts as a failure.
  const struct {
    testing::ScriptedReply reply;
    std::string_view sentence;
  } cases[] = {
      {testing::ScriptedReply::text(200, R"({"access_token":"ya29.a","expires_in":3599})"), kBloggerReconnect},
      {testing::ScriptedReply::text(200, R"({"refresh_token":"has space"})"), kBloggerReconnect},
      {testing::ScriptedReply::text(200, R"(["refresh_token"])"), kBloggerReconnect},
      {testing::ScriptedReply::text(400, R"({"error":"invalid_grant"})"), kBloggerReconnect},
      {testing::ScriptedReply::text(200, R"({"refresh_token":")" + std::string(16'400, 'r') + "\"}"), kBloggerFailed},
      {testing::ScriptedReply::text(200, "not json"), kBloggerFailed},
  };
  store_->put(kToken, "1//earlier");
  for (const auto& c : cases) {
    // Set again in each round because the lambda holds c by reference, and c lives for one round
    // only.
    google_.intercept([&](const testing::RecordedRequest&, testing::FakeGoogle&) {
      return std::optional<testing::ScriptedReply>(c.reply);
    });
    auto approving = std::make_shared<LoopbackBrowser>([&](const AuthorizationVisit& visit) { approve(visit); });
    EXPECT_EQ(connect(backend(approving)).error(), c.sentence) << c.reply.body.substr(0, 60);
    approving->finish();
    // Checked after each case, since all of them share one store and a lost token would otherwise
    // be blamed on the wrong reply.
    EXPECT_EQ(store_->items().at(kToken), "1//earlier");
  }
}

TEST_F(GoogleSignIn, RefusalsBeforeTheBrowserOpens) {
  auto browser = std::make_shared<LoopbackBrowser>([](const AuthorizationVisit&) {});
  auto unconfigured = backend(browser);
  // Changes only this backend, a copy by value; those made below are configured again.
  unconfigured.configured = false;
  unconfigured.google_client.reset();
  EXPECT_EQ(connect(unconfigured).error(), kBloggerUnconfigured);

  const auto busy = backend(browser);
  // The permit stays held to the end of the test. It blocks only this backend, as the one below
  // has its own gate.
  const auto permit = busy.operation_gate->try_acquire();
  EXPECT_EQ(connect(busy).error(), kBloggerBusy);

  // The false makes the opener report failure after noting the visit. Unlike the two refusals
  // above, this sign-in has already taken the gate, so it must give it back.
  auto failing = std::make_shared<LoopbackBrowser>([](const AuthorizationVisit&) {}, false);
  const auto blogger = backend(failing);
  EXPECT_EQ(connect(blogger).error(), "Varsayılan tarayıcı açılamadı.");
  EXPECT_EQ(failing->visits().size(), 1u);
  EXPECT_FALSE(blogger.operation_gate->busy());
  // This browser served the unconfigured and the busy backend, and neither refusal may get as far
  // as opening it.
  EXPECT_TRUE(browser->visits().empty());
}

TEST_F(GoogleSignIn, FreshAccessTokens) {
  auto blogger = backend(nullptr);
  auto client = blogger_http_client(blogger);
  ASSERT_TRUE(client);
  // Holds blogger by reference, so the change to configured further down reaches the next call.
  const auto fresh = [&] { return fakes::await_task(runtime_, fresh_access_token(runtime_, blogger, **client)); };

  EXPECT_EQ(fresh().error(), kConnectFirst);
  store_->put(kToken, "1//unknown");
  EXPECT_EQ(fresh().error(), kBloggerReconnect);
  google_.accept_refresh_token("1//known");
  store_->put(kToken, "1//known");
  const auto access = fresh();
  ASSERT_TRUE(access) << access.error();
  // The refused "1//unknown" issued nothing, so the list holds just the token of the successful
  // call.
  EXPECT_EQ(google_.issued_tokens(), std::vector<std::string>{*access});
  const auto form = platform::form_decode(google_.peer().requests().back().body);
  EXPECT_EQ(form, (platform::FormPairs{{"client_id", "penwise-client"},
                                       {"client_secret", "s3cret"},
                                       {"grant_type", "refresh_token"},
                                       {"refresh_token", "1//known"}}));

  // A store that cannot be read must not look like an empty one, which would answer kConnectFirst.
  // Reading keeps failing for the rest of the test.
  store_->set_failing(MemoryCredentialStore::Operation::find);
  EXPECT_EQ(fresh().error(), kKeychainReadFailed);
  blogger.configured = false;
  // The store still fails here, yet the answer is about the configuration, so that check has to
  // come before the store is read.
  EXPECT_EQ(fresh().error(), kBloggerUnconfigured);
}

}  // namespace
}  // namespace penwise
