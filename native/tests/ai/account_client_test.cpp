// The maker account client: the checks that turn a reply into trusted values, the poll back-off,
// and the exchanges against a fake account service over real HTTPS.

#include "ai/account_client.h"
#include "app/build_config.h"
#include "tests/fakes/await_task.h"
#include "tests/fakes/fake_maker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace penwise {
namespace {

using namespace std::chrono_literals;
using testing::FakeMaker;
using testing::ScriptedReply;

// The accepted length is exactly 43: the table below refuses 42 and 44 characters, and '+' or '='
// at the right length, while '-' and '_' pass.
const std::string kDeviceCode(43, 'd');
const std::string kToken = std::string(build::kSessionTokenPrefix) + std::string(43, 'T');

// Flattens a Result to one string, so a table can state success and each expected error in the
// same column. The value itself is dropped.
std::string sentence(const auto& result) { return result ? std::string("ok") : result.error(); }

// Each row is judged by parse_started and begin_pending_sign_in together. The rows fix the limits
// as inclusive: expires_in from 30 to 600 seconds, interval from 5 to 30. The user code needs its
// hyphen and four characters on each side; lower case, E and 1 are refused.
TEST(AccountReplies, StartedRepliesAreCheckedBeforeAnythingIsKept) {
  struct Case {
    std::string body;
    bool ok;
  } cases[] = {
      {FakeMaker::started_body(kDeviceCode, "BCDF-2345"), true},
      {FakeMaker::started_body(kDeviceCode, "bcdf-2345"), false},
      {FakeMaker::started_body(kDeviceCode, "BCDE-2345"), false},
      {FakeMaker::started_body(kDeviceCode, "BCDF2345"), false},
      {FakeMaker::started_body(kDeviceCode, "BCDF-23456"), false},
      {FakeMaker::started_body(kDeviceCode, "BCDF-2341"), false},
      {FakeMaker::started_body(kDeviceCode, "BCDF-2345", 30, 5), true},
      {FakeMaker::started_body(kDeviceCode, "BCDF-2345", 600, 30), true},
      {FakeMaker::started_body(kDeviceCode, "BCDF-2345", 29, 5), false},
      {FakeMaker::started_body(kDeviceCode, "BCDF-2345", 601, 5), false},
      {FakeMaker::started_body(kDeviceCode, "BCDF-2345", 60, 4), false},
      {FakeMaker::started_body(kDeviceCode, "BCDF-2345", 60, 31), false},
      {FakeMaker::started_body(std::string(42, 'd'), "BCDF-2345"), false},
      {FakeMaker::started_body(std::string(44, 'd'), "BCDF-2345"), false},
      {FakeMaker::started_body(std::string(42, 'd') + "+", "BCDF-2345"), false},
      {FakeMaker::started_body(std::string(42, 'd') + "=", "BCDF-2345"), false},
      {FakeMaker::started_body(std::string(41, 'd') + "-_", "BCDF-2345"), true},
      // An extra member is ignored; a missing one, a duplicate, a wrong type or trailing text is not.
      {R"({"device_code":")" + kDeviceCode + R"(","user_code":"BCDF-2345","expires_in":60,"interval":5,"x":[1]})",
       true},
      {R"({"device_code":")" + kDeviceCode + R"(","user_code":"BCDF-2345","expires_in":60})", false},
      {R"({"device_code":")" + kDeviceCode + R"(","user_code":"BCDF-2345","expires_in":60,"interval":5,"interval":5})",
       false},
      {R"({"device_code":")" + kDeviceCode + R"(","user_code":"BCDF-2345","expires_in":60,"interval":5,"x":1,"x":2})",
       false},
      {R"({"device_code":")" + kDeviceCode + R"(","user_code":"BCDF-2345","expires_in":60,"interval":"5"})", false},
      {R"({"device_code":")" + kDeviceCode + R"(","user_code":"BCDF-2345","expires_in":60,"interval":5.0})", false},
      {R"({"device_code":")" + kDeviceCode + R"(","user_code":"BCDF-2345","expires_in":-60,"interval":5})", false},
      {FakeMaker::started_body(kDeviceCode, "BCDF-2345") + "x", false},
      {"[]", false},
  };
  const auto now = std::chrono::steady_clock::now();
  for (const auto& c : cases) {
    const auto started = parse_started(c.body);
    // begin_pending_sign_in runs only on a parsed reply; a parse failure is rewrapped as the same
    // Result type. Both stages must therefore give the same sentence, and a row does not say which
    // of the two refused it.
    const auto pending = started ? begin_pending_sign_in(*started, now) : Result<PendingSignIn>(started.failure());
    EXPECT_EQ(sentence(pending), c.ok ? "ok" : std::string(kMakerReplyInvalid)) << c.body;
  }
  // The parse result is dereferenced without a check, which relies on this body lying within the
  // limits above: 90 is in 30 to 600 and 7 in 5 to 30. Two unequal values also show that the
  // numbers are not swapped.
  const auto pending =
      begin_pending_sign_in(*parse_started(FakeMaker::started_body(kDeviceCode, "BCDF-2345", 90, 7)), now);
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->expires_at, now + 90s);
  EXPECT_EQ(pending->next_poll_at, now + 7s);
  EXPECT_EQ(pending->poll_interval, 7s);
}

TEST(AccountReplies, OnlyAnApprovedWellFormedTokenBecomesASession) {
  // 42 letters and a dot make the right length of 43, so only the dot can cause the refusal.
  const std::string dotted = std::string(build::kSessionTokenPrefix) + std::string(42, 'T') + ".";
  struct Case {
    std::string body;
    std::string answer;  // "pending", "ok" or the sentence
  } cases[] = {
      {FakeMaker::pending_body(), "pending"},
      {R"({"status":"pending","access_token":5,"other":null})", "pending"},
      {FakeMaker::approved_body(kToken, "a@b"), "ok"},
      {FakeMaker::approved_body(kToken, "a@b", 2'592'000), "ok"},
      {FakeMaker::approved_body(kToken, "a@b", 2'592'001), std::string(kMakerReplyInvalid)},
      {FakeMaker::approved_body(kToken, "a@b", 0), std::string(kMakerReplyInvalid)},
      {FakeMaker::approved_body(dotted, "a@b"), std::string(kMakerReplyInvalid)},
      {FakeMaker::approved_body("other___" + std::string(43, 'T'), "a@b"), std::string(kMakerReplyInvalid)},
      {FakeMaker::approved_body(kToken + "T", "a@b"), std::string(kMakerReplyInvalid)},
      {R"({"status":"approved","access_token":")" + kToken + R"(","expires_in":60})", std::string(kMakerReplyInvalid)},
      {R"({"status":"denied"})", std::string(kMakerReplyInvalid)},
      {R"({"state":"pending"})", std::string(kMakerReplyInvalid)},
      {R"({"status":"pending","status":"approved"})", std::string(kMakerReplyInvalid)},
      {R"({"status":"pending"} {})", std::string(kMakerReplyInvalid)},
  };
  for (const auto& c : cases) {
    // The reply has three states, tested in this order: a failed parse, a parsed reply without a
    // value, which means pending, and a value that still has to pass check_token_response. A
    // pending reply may carry a malformed access_token, as the second row does, and still counts
    // as pending.
    const auto reply = parse_token_response(c.body);
    std::string answer;
    if (!reply) {
      answer = reply.error();
    } else if (!*reply) {
      answer = "pending";
    } else {
      // The second argument is the current time, so the expiry is absolute: with 1'000 and a
      // lifetime of 2'592'000 it is 2'593'000. That lifetime is the largest accepted; one second
      // more is refused, and so is 0.
      const auto grant = check_token_response(*reply, 1'000);
      answer = sentence(grant);
      if (grant) {
        EXPECT_EQ(grant->expires_at, 1'000 + static_cast<std::int64_t>((*reply)->expires_in));
      }
    }
    EXPECT_EQ(answer, c.answer) << c.body;
  }
  // A pending reply is no session either.
  EXPECT_EQ(sentence(check_token_response(std::nullopt, 1'000)), kMakerReplyInvalid);
}

// The expected spacings fit this rule: the largest of the present spacing, the present spacing
// plus 5 but at most 60, and the hint but at most 120. From 10 with a hint of 30 that is the
// larger of 15 and 30; from 100 without a hint it stays 100, since the limit of 60 stops growth
// but does not shorten a longer spacing.
TEST(AccountReplies, PollingBacksOffAndAHintOnlyLiftsTheSpacing) {
  const auto now = std::chrono::steady_clock::now();
  PendingSignIn sign_in;
  sign_in.poll_interval = 5s;
  std::vector<long> seen;
  // Eleven steps of 5 take the spacing from 5 to 60; the twelfth shows that it stays there.
  for (int i = 0; i < 12; ++i) {
    schedule_next_poll(sign_in, std::nullopt, now);
    seen.push_back(static_cast<long>(sign_in.poll_interval.count()));
  }
  EXPECT_EQ(seen, (std::vector<long>{10, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60, 60}));
  // The deadline counts from the time passed in, not from the previous deadline; otherwise twelve
  // calls with the same now would have added up.
  EXPECT_EQ(sign_in.next_poll_at, now + 60s);

  struct Case {
    long from;
    std::optional<std::uint64_t> hint;
    long to;
  } cases[] = {{10, 30, 30}, {10, 500, 120}, {60, 20, 60}, {5, 0, 10}, {100, std::nullopt, 100},
               {90, 30, 90}, {120, 500, 120}};
  for (const auto& c : cases) {
    sign_in.poll_interval = std::chrono::seconds(c.from);
    schedule_next_poll(sign_in, c.hint, now);
    EXPECT_EQ(sign_in.poll_interval.count(), c.to) << c.from;
  }
}

TEST(AccountReplies, RetryAfterCountsOnlyPlainSeconds) {
  EXPECT_EQ(retry_after_seconds("90"), 90u);
  EXPECT_EQ(retry_after_seconds("+7"), 7u);
  // This is the largest 64-bit unsigned value. The next number up, first in the list below, is
  // refused rather than wrapped or clamped.
  EXPECT_EQ(retry_after_seconds("18446744073709551615"), 18446744073709551615u);
  for (const char* none : {"18446744073709551616", "", "+", "-5", " 5", "5s", "1.5", "Wed, 21 Oct 2015 07:28:00 GMT"}) {
    EXPECT_FALSE(retry_after_seconds(std::string_view(none))) << none;
  }
  EXPECT_FALSE(retry_after_seconds(std::nullopt));
}

// The client against the fake service, with a short request limit.
class AccountExchange : public ::testing::Test {
 protected:
  std::shared_ptr<const AccountClient> client(std::chrono::milliseconds limit = 5s) {
    AccountServices services;
    services.base_address = maker.origin();
    // The fake is built from the same authority, so this CA file is what lets the client verify
    // the fake's certificate.
    services.ca_file = authority.ca_file();
    services.request_limit = limit;
    return build_http_client(services);
  }

  // The step's reply as `start` reads it: status, then the capped body.
  Result<std::string> start_body(const std::shared_ptr<const AccountClient>& account) {
    auto request = maker_auth_request(account, "start");
    if (!request) return request.failure();
    request->body = "{}";
    const auto result = fakes::await_task(runtime, account->http->send(std::move(*request)));
    // The status is 0 when no reply came, so the range check below also catches a timeout before
    // any body is read.
    const int status = reply_status(result);
    if (status < 200 || status > 299) return fail("status " + std::to_string(status));
    return read_auth_reply(result);
  }

  testing::TestAuthority authority;
  FakeMaker maker{authority};
  base::Runtime runtime;
};

TEST_F(AccountExchange, RepliesUpTo4096BytesAreReadAnnouncedOrChunked) {
  const std::string body = FakeMaker::started_body(kDeviceCode, "BCDF-2345");
  for (const bool chunked : {false, true}) {
    for (const std::size_t size : {std::size_t{4'096}, std::size_t{4'097}}) {
      // Spaces after the JSON keep it parseable, so size is the only difference between the two
      // replies. The body must be shorter than 4'096 bytes, because the subtraction is unsigned.
      ScriptedReply reply = FakeMaker::json_reply(200, body + std::string(size - body.size(), ' '));
      reply.chunked = chunked;
      // A chunked reply announces no length, and 4'097 bytes cross the limit only in the fifth
      // chunk of 1'000, so the cap has to hold while the body is being read.
      reply.chunk_size = 1'000;
      maker.script("start", {reply});
      const auto read = start_body(client());
      const std::string where = (chunked ? "chunked " : "announced ") + std::to_string(size);
      if (size == 4'096) {
        ASSERT_TRUE(read) << where << ": " << read.error();
        EXPECT_TRUE(parse_started(*read)) << where;
      } else {
        EXPECT_EQ(sentence(read), kMakerReplyInvalid) << where;
      }
    }
  }
}

TEST_F(AccountExchange, ASlowReplyOrALostConnectionIsUnreachable) {
  ScriptedReply slow = FakeMaker::json_reply(200, FakeMaker::started_body(kDeviceCode, "BCDF-2345"));
  slow.delay = 2s;
  maker.script("start", {slow});
  EXPECT_EQ(sentence(start_body(client(300ms))), "status 0");

  ScriptedReply cut = FakeMaker::json_reply(200, FakeMaker::started_body(kDeviceCode, "BCDF-2345"));
  // Here the status arrives and passes the range check, and the loss shows only when the body is
  // read; a loss before the status would have given "status 0" instead.
  cut.reset_after = 10;
  maker.script("start", {cut});
  EXPECT_EQ(sentence(start_body(client())), kMakerUnreachable);
}

TEST_F(AccountExchange, RequestsCarryNothingButTheirStepAndARedirectIsNotFollowed) {
  ScriptedReply moved = ScriptedReply::text(302, "");
  moved.headers.emplace_back("Location", maker.origin() + "/elsewhere");
  maker.script("start", {moved});
  EXPECT_EQ(sentence(start_body(client())), "status 302");
  const auto requests = maker.peer().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/auth/penwise/start");
  EXPECT_TRUE(requests[0].header("User-Agent").empty());
  EXPECT_EQ(requests[0].body, "{}");
  EXPECT_EQ(maker_auth_request(nullptr, "start").error(), kMakerUnreachable);
}

TEST_F(AccountExchange, RevokeCountsSuccessAndUnknownTokensAsDone) {
  struct Case {
    int status;
    std::string answer;
  } cases[] = {{200, "ok"},
               {204, "ok"},
               {299, "ok"},
               {401, "ok"},
               {500, std::string(kSignOutRefused)},
               {403, std::string(kSignOutRefused)},
               {302, std::string(kSignOutRefused)}};
  const auto account = client();
  for (const auto& c : cases) {
    // The body is far above the 4'096 bytes that read_auth_reply allows, yet the successful
    // statuses still answer ok: a revocation is judged by its status alone.
    maker.script("revoke", {ScriptedReply::text(c.status, std::string(10'000, 'x'))});
    EXPECT_EQ(sentence(fakes::await_task(runtime, revoke_session(account, kToken))), c.answer) << c.status;
  }
  const auto requests = maker.peer().requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().header("Authorization"), std::vector<std::string>{"Bearer " + kToken});
  EXPECT_TRUE(requests.back().body.empty());
  EXPECT_EQ(maker.revoked_tokens().size(), std::size(cases));

  ScriptedReply silent;
  // Without any answer the sentence is unreachable rather than refused, so a caller can tell a
  // lost connection from the service saying no.
  silent.close_without_answer = true;
  maker.script("revoke", {silent});
  EXPECT_EQ(sentence(fakes::await_task(runtime, revoke_session(account, kToken))), kMakerUnreachable);
  EXPECT_EQ(sentence(fakes::await_task(runtime, revoke_session(nullptr, kToken))), kMakerUnreachable);
}

}  // namespace
}  // namespace penwise
