// The Blogger HTTP client against fake HTTPS peers: the API's addresses and headers, the status
// map, the reply caps and limits, and the https-only rule.

#include "blogger/blogger_client.h"
#include "tests/fakes/await_task.h"
#include "tests/fakes/fake_google.h"
#include "tests/fakes/fake_https_peer.h"
#include "tests/fakes/memory_credential_store.h"
#include "tests/fakes/test_authority.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace penwise {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using platform::HttpMethod;
using testing::FakePeer;
using testing::ScriptedReply;

// One certificate authority for the whole test program, created on first use. The peers get their
// certificates from it and the clients are given its CA file.
const testing::TestAuthority& authority() {
  static const testing::TestAuthority instance;
  return instance;
}

// Builds a backend whose API origin points at a fake peer. The two sign-in origins stay empty and
// there is no opener, since these tests only send API requests. The CA file lets the client accept
// the certificates of the fake peers.
BloggerBackend backend_for(std::string api_origin, BloggerTimings timings = {}) {
  BloggerServices services{.origins = {.accounts = "", .oauth = "", .api = std::move(api_origin)},
                           .ca_file = authority().ca_file(),
                           .opener = nullptr,
                           .timings = timings};
  return new_blogger_backend("/nonexistent", std::make_shared<fakes::MemoryCredentialStore>(),
                             GoogleClient{"client", std::nullopt}, std::move(services));
}

class BloggerClient : public ::testing::Test {
 protected:
  // Sends one request through a client made just for it and waits for the parsed reply. The client
  // is a local that outlives the wait, because the request task works on a reference to it.
  Result<json::value> send(platform::HttpRequest request, const BloggerBackend& blogger) {
    auto client = blogger_http_client(blogger);
    EXPECT_TRUE(client);
    return fakes::await_task(runtime_, send_blogger_request(**client, std::move(request)));
  }
  // Reads a post of blog 7 from the fixture's peer. With the default id the path is
  // /blogger/v3/blogs/7/posts/42, which is where the tests below register their replies.
  Result<json::value> read_post(std::string_view post_id = "42") {
    const auto blogger = backend_for(peer_.url(""));
    return send(blogger_api_request(HttpMethod::get, post_address(blogger, "7", post_id), "tok", kPostReplyCap),
                blogger);
  }

  base::Runtime runtime_;
  FakePeer peer_{authority().issue_for_loopback()};
};

// The field list is percent-encoded: items(id,name,url) becomes items%28id%2Cname%2Curl%29. A
// negative blog id goes into the path unchanged. Only the blog list, the post read and the
// creation carry a query.
TEST(BloggerAddresses, TheApiAddressesAreFixed) {
  const auto blogger = backend_for("https://api.example");
  EXPECT_EQ(blog_list_address(blogger),
            "https://api.example/blogger/v3/users/self/blogs?view=AUTHOR&fields=items%28id%2Cname%2Curl%29");
  EXPECT_EQ(post_address(blogger, "-12", "34"), "https://api.example/blogger/v3/blogs/-12/posts/34?view=ADMIN");
  EXPECT_EQ(create_post_address(blogger, "12"), "https://api.example/blogger/v3/blogs/12/posts?isDraft=true");
  EXPECT_EQ(update_post_address(blogger, "12", "34"), "https://api.example/blogger/v3/blogs/12/posts/34");
  EXPECT_EQ(publish_post_address(blogger, "12", "34"), "https://api.example/blogger/v3/blogs/12/posts/34/publish");
}

TEST_F(BloggerClient, RequestsCarryTheBearerTokenAndNoHeadersOfTheProgramsOwn) {
  const auto blogger = backend_for(peer_.url(""));
  // The reply is registered by path alone, while the recorded target checked below includes the
  // query.
  peer_.on("GET", "/blogger/v3/users/self/blogs", ScriptedReply::text(200, R"({"items":[]})"));
  peer_.on("POST", "/blogger/v3/blogs/1/posts/2/publish", ScriptedReply::text(200, "{}"));
  peer_.on("PATCH", "/blogger/v3/blogs/1/posts/2", ScriptedReply::text(200, "{}"));
  ASSERT_TRUE(send(blogger_api_request(HttpMethod::get, blog_list_address(blogger), "ya29.a", kBlogListCap), blogger));
  ASSERT_TRUE(send(blogger_api_request(HttpMethod::post, publish_post_address(blogger, "1", "2"), "ya29.b",
                                       kPostReplyCap),
                   blogger));
  ASSERT_TRUE(send(blogger_api_request(HttpMethod::patch, update_post_address(blogger, "1", "2"), "ya29.c",
                                       kPostReplyCap, R"({"title":"t"})"),
                   blogger));
  const auto requests = peer_.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].target, "/blogger/v3/users/self/blogs?view=AUTHOR&fields=items%28id%2Cname%2Curl%29");
  EXPECT_EQ(requests[0].header("Authorization"), std::vector<std::string>{"Bearer ya29.a"});
  // Besides the token, a GET must not carry these headers, some of which HTTP libraries tend to
  // add unasked.
  for (const char* absent : {"User-Agent", "Accept", "Expect", "Content-Type", "Content-Length"}) {
    EXPECT_TRUE(requests[0].header(absent).empty()) << absent;
  }
  // The publish request has no body and says so.
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].header("Authorization"), std::vector<std::string>{"Bearer ya29.b"});
  // An explicit zero length tells the server that the POST is complete without a body. No content
  // type goes with it, as there is no content to describe.
  EXPECT_EQ(requests[1].header("Content-Length"), std::vector<std::string>{"0"});
  EXPECT_TRUE(requests[1].header("Content-Type").empty());
  EXPECT_EQ(requests[1].body, "");
  EXPECT_EQ(requests[2].method, "PATCH");
  // The content type appears only on the request that was given a JSON body.
  EXPECT_EQ(requests[2].header("Content-Type"), std::vector<std::string>{"application/json"});
  EXPECT_EQ(requests[2].body, R"({"title":"t"})");
  // One client per operation: each request went out on a connection of its own client.
  EXPECT_EQ(peer_.connections(), 3u);
}

// Success needs both an accepted status and a body that is one complete JSON value. So 204 with no
// body fails, as does 200 with an empty body, HTML or broken JSON, while spaces around the value
// are allowed. Statuses without a sentence of their own, such as 400, 413 and 500, share the
// general failure.
TEST_F(BloggerClient, TheStatusMap) {
  const struct {
    int status;
    std::string body;
    std::optional<std::string_view> sentence;
  } cases[] = {
      {200, R"({"id":"42"})", std::nullopt},
      {201, R"( {"id":"42"} )", std::nullopt},
      {401, "{}", kBloggerReconnect},
      {403, "{}", kBloggerNoPermission},
      {404, "{}", kBloggerNotFound},
      {429, "{}", kBloggerRateLimited},
      {400, "{}", kBloggerFailed},
      {413, "{}", kBloggerFailed},
      {500, "{}", kBloggerFailed},
      {204, "", kBloggerFailed},
      {200, "", kBloggerFailed},
      {200, "<html>", kBloggerFailed},
      {200, R"({"id":"42"} x)", kBloggerFailed},
  };
  for (const auto& c : cases) {
    // Registers the reply anew for the same path on each round, so every case is answered with its
    // own status and body.
    peer_.on("GET", "/blogger/v3/blogs/7/posts/42", ScriptedReply::text(c.status, c.body));
    const auto answer = read_post();
    if (c.sentence) {
      ASSERT_FALSE(answer) << c.status << " " << c.body;
      EXPECT_EQ(answer.error(), *c.sentence) << c.status << " " << c.body;
    } else {
      ASSERT_TRUE(answer) << c.status << ": " << answer.error();
      // Compares parsed values, so the spaces around the 201 body make no difference.
      EXPECT_EQ(*answer, json::parse(R"({"id":"42"})"));
    }
  }
}

TEST_F(BloggerClient, ARedirectFailsLikeAnyOtherStatusAndIsNeverFollowed) {
  // A second working peer stands at the redirect's target, so a client that followed the redirect
  // would succeed there and leave a connection behind.
  FakePeer elsewhere(authority().issue_for_loopback());
  elsewhere.on("GET", "/moved", ScriptedReply::text(200, "{}"));
  ScriptedReply moved = ScriptedReply::text(302, "");
  moved.headers.emplace_back("Location", elsewhere.url("/moved"));
  peer_.on("GET", "/blogger/v3/blogs/7/posts/42", moved);
  EXPECT_EQ(read_post().error(), kBloggerFailed);
  // Zero connections is the stronger check: the bearer token was not carried to another origin.
  EXPECT_EQ(elsewhere.connections(), 0u);
}

TEST_F(BloggerClient, RepliesAreReadUnderTheirCaps) {
  // Exactly the cap is read; one announced byte more is refused before the body is waited for.
  const std::string exact = "\"" + std::string(kPostReplyCap - 2, 'a') + "\"";
  // The two quotes plus kPostReplyCap - 2 letters make exactly kPostReplyCap bytes, and still a
  // valid JSON string.
  peer_.on("GET", "/blogger/v3/blogs/7/posts/42", ScriptedReply::text(200, exact));
  EXPECT_TRUE(read_post());

  ScriptedReply announced = ScriptedReply::text(200, "{");
  // The peer announces one byte more than the cap but has only "{" to send. A client that waited
  // for the rest would stall, so the time bound below shows that the announced length alone is
  // enough to refuse.
  announced.declared_length = kPostReplyCap + 1;
  peer_.on("GET", "/blogger/v3/blogs/7/posts/42", announced);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(read_post().error(), kBloggerFailed);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

  // A chunked reply announces no total length, so the cap must be applied to the bytes as they
  // arrive. This one comes to kPostReplyCap + 2 bytes with its quotes.
  ScriptedReply growing = ScriptedReply::text(200, "\"" + std::string(kPostReplyCap, 'a') + "\"");
  growing.chunked = true;
  growing.chunk_size = 65'536;
  peer_.on("GET", "/blogger/v3/blogs/7/posts/42", growing);
  EXPECT_EQ(read_post().error(), kBloggerFailed);

  // The blog list has its own, smaller cap.
  const auto blogger = backend_for(peer_.url(""));
  // kBlogListCap - 1 letters and two quotes are one byte over the list's cap.
  peer_.on("GET", "/blogger/v3/users/self/blogs",
           ScriptedReply::text(200, "\"" + std::string(kBlogListCap - 1, 'a') + "\""));
  EXPECT_EQ(send(blogger_api_request(HttpMethod::get, blog_list_address(blogger), "t", kBlogListCap), blogger).error(),
            kBloggerFailed);
}

TEST_F(BloggerClient, APeerThatNeverAnswersEndsAtTheRequestLimit) {
  // Accepts connections at most and sends nothing, so the request can end only by a time limit.
  FakePeer silent(testing::PeerTransport::silent);
  const auto blogger = backend_for("https://127.0.0.1:" + std::to_string(silent.port()),
                                   BloggerTimings{.connect_limit = std::chrono::milliseconds(1h), .request_limit = 400ms});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(
      send(blogger_api_request(HttpMethod::get, post_address(blogger, "7", "42"), "t", kPostReplyCap), blogger).error(),
      kBloggerFailed);
  const auto took = std::chrono::steady_clock::now() - started;
  // The lower bound shows that the 400 ms limit ended the request and not an early connection
  // error; 50 ms are left for timer tolerance. With the connect limit at an hour, that one cannot
  // be the cause. The upper bound is loose for busy machines.
  EXPECT_GE(took, 350ms);
  EXPECT_LT(took, 30s);
}

// Against the stateful fake: a draft made with a fresh access token is read back with the admin
// view; a token Google does not know is the reconnect sentence, an unknown post the not-found one.
TEST_F(BloggerClient, ADraftIsCreatedAndReadBackThroughTheFakeBlogger) {
  // Unlike the scripted peers, this fake keeps blogs, tokens and posts between requests, so the
  // steps below depend on their order: token, draft, read.
  testing::FakeGoogle google(authority(), "client", std::nullopt);
  google.add_blog({"7", "Günlük", "http://gunluk.blogspot.com/"});
  google.accept_refresh_token("1//r");
  const auto blogger = backend_for(google.origin());
  auto client = blogger_http_client(blogger);
  ASSERT_TRUE(client);

  // The token request is written out by hand as a form post, since blogger_api_request is for API
  // calls that already have an access token.
  platform::HttpRequest refresh;
  refresh.method = HttpMethod::post;
  refresh.url = google.origin() + "/token";
  refresh.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  // The refresh token 1//r has its slashes percent-encoded as %2F, as form encoding requires.
  refresh.body = "client_id=client&grant_type=refresh_token&refresh_token=1%2F%2Fr";
  refresh.body_cap = kTokenReplyCap;
  const auto token = read_json_reply(fakes::await_task(runtime_, (*client)->send(std::move(refresh))));
  ASSERT_TRUE(token);
  const std::string access(token->at("access_token").as_string());

  const auto created = send(blogger_api_request(HttpMethod::post, create_post_address(blogger, "7"), access,
                                                kPostReplyCap, R"({"content":"<p>x</p>","labels":[],"title":"T"})"),
                            blogger);
  ASSERT_TRUE(created) << created.error();
  // The id is chosen by the fake, so the read below has to use the one from the reply.
  const std::string id(created->at("id").as_string());
  const auto read = send(blogger_api_request(HttpMethod::get, post_address(blogger, "7", id), access, kPostReplyCap),
                         blogger);
  ASSERT_TRUE(read) << read.error();
  // The draft status shows that isDraft=true in the creation address took effect.
  EXPECT_EQ(read->at("status"), "DRAFT");
  EXPECT_EQ(read->at("content"), "<p>x</p>");

  // The same existing post with a token that was not issued: the failure comes from the token and
  // not from the post.
  EXPECT_EQ(send(blogger_api_request(HttpMethod::get, post_address(blogger, "7", id), "ya29.unknown", kPostReplyCap),
                 blogger)
                .error(),
            kBloggerReconnect);
  // Now the token is good and only the post id is unknown, so the two causes stay apart.
  EXPECT_EQ(send(blogger_api_request(HttpMethod::get, post_address(blogger, "7", "99"), access, kPostReplyCap), blogger)
                .error(),
            kBloggerNotFound);
}

TEST_F(BloggerClient, OnlyHttpsIsSent) {
  // This peer speaks plain HTTP and would answer 200, so a client that accepted the scheme would
  // succeed.
  FakePeer plain(testing::PeerTransport::plain);
  plain.on("GET", "/blogger/v3/blogs/7/posts/42", ScriptedReply::text(200, "{}"));
  const auto blogger = backend_for(plain.url(""));
  EXPECT_EQ(
      send(blogger_api_request(HttpMethod::get, post_address(blogger, "7", "42"), "t", kPostReplyCap), blogger).error(),
      kBloggerFailed);
  // Refused before connecting, so the token never leaves in clear text.
  EXPECT_EQ(plain.connections(), 0u);
}

}  // namespace
}  // namespace penwise
