/*
 * Drives HttpClient over real loopback connections to scripted peers. A test registers replies by
 * method and path, builds a client from config() and sends through the fixture, which runs the
 * coroutine on its runtime while the test thread waits on a future. Results are then compared with
 * what the peer recorded, because many rules concern what must not be sent, sent twice or sent on
 * a reused connection. Where time matters, the competing limits lie far apart, so that a slow
 * machine does not change which of them ends the request.
 */
#include "base/runtime.h"
#include "platform/http_client.h"
#include "tests/fakes/fake_https_peer.h"
#include "tests/fakes/test_authority.h"

#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <stdexcept>
#include <thread>

namespace penwise::platform {
namespace {

using namespace std::chrono_literals;
using testing::FakePeer;
using testing::PeerTransport;
using testing::ScriptedReply;
using testing::TestAuthority;

// The default cap of get() and post(), and the edge around which the cap test sizes its bodies.
constexpr std::size_t kCap = 4096;

// A loopback port where nothing listens.
std::uint16_t closed_port() {
  boost::asio::io_context io;
  // Port 0 lets the system pick a free port. The acceptor closes on return, so a connection to
  // that number is refused as long as no other process takes it.
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

class HttpClientTest : public ::testing::Test {
 protected:
  // The default total of 10 s stays under the 20 s that send() waits, so a stuck request normally
  // ends as a timeout result and not as an exception from the fixture.
  HttpClientConfig config(std::chrono::milliseconds total = 10s) const {
    HttpClientConfig settings;
    settings.connect_limit = 5s;
    settings.total_limit = total;
    settings.ca_file = authority.ca_file();
    return settings;
  }

  std::shared_ptr<HttpClient> client(HttpClientConfig settings) const {
    // create() can return null; throwing here fails the test at once instead of dereferencing it
    // later.
    auto built = HttpClient::create(std::move(settings));
    if (!built) throw std::runtime_error("no client");
    return built;
  }

  // Futures need a default-constructible value.
  static base::Task<std::optional<HttpResult>> boxed(std::shared_ptr<HttpClient> client, HttpRequest request) {
    // The client and the request are taken by value so that the coroutine frame owns them: start()
    // returns while the request is still running, and references could dangle by then.
    co_return co_await client->send(std::move(request));
  }

  // For tests that must act while a request runs, such as cancelling it or starting others beside
  // it; the rest use send().
  std::future<std::optional<HttpResult>> start(const std::shared_ptr<HttpClient>& client, HttpRequest request) {
    return runtime.spawn_future(boxed(client, std::move(request)));
  }

  // Blocks the test thread for the result. The 20 s bound turns a request that never completes
  // into a failed test instead of a hung run. The optional is there for the future alone: boxed()
  // fills it whenever it returns, so it can be dereferenced.
  HttpResult send(const std::shared_ptr<HttpClient>& client, HttpRequest request) {
    auto future = start(client, std::move(request));
    if (future.wait_for(20s) != std::future_status::ready) throw std::runtime_error("request hung");
    return *future.get();
  }

  // Passing no cap means that the body of a success is not read, which differs from a cap of 0.
  static HttpRequest get(std::string url, std::optional<std::size_t> cap = kCap) {
    HttpRequest request;
    request.url = std::move(url);
    request.body_cap = cap;
    return request;
  }

  // Built on get(), so kCap applies here too. Without a body the request still goes out with a
  // Content-Length of 0. A PATCH is made from this by changing the method afterwards.
  static HttpRequest post(std::string url, std::optional<std::string> body) {
    HttpRequest request = get(std::move(url));
    request.method = HttpMethod::post;
    request.body = std::move(body);
    return request;
  }

  // Order matters: the peer's certificate comes from authority, which must be constructed before
  // it. Destruction runs in reverse, so the peer goes first and the runtime last.
  base::Runtime runtime;
  TestAuthority authority;
  FakePeer peer{authority.issue_for_loopback()};
};

TEST_F(HttpClientTest, ReadsStatusHeadersAndBody) {
  auto reply = ScriptedReply::text(201, R"({"ok":true})");
  // Two of the names differ only in case. Lookup ignores case and returns the first match, hence
  // "a" and not "b" below.
  reply.headers = {{"Content-Type", "application/json"}, {"X-Trace", "a"}, {"x-trace", "b"}};
  peer.on("GET", "/v1/models", reply);
  // The peer matches on the path alone, so the reply for /v1/models also answers a target with a
  // query, and the query must arrive unchanged.
  auto result = send(client(config()), get(peer.url("/v1/models?limit=1000")));
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.reply().status, 201);
  EXPECT_EQ(result.reply().body, R"({"ok":true})");
  EXPECT_EQ(find_header(result.reply().headers, "content-type"), "application/json");
  EXPECT_EQ(find_header(result.reply().headers, "X-TRACE"), "a");
  EXPECT_FALSE(find_header(result.reply().headers, "Location"));
  ASSERT_EQ(peer.requests().size(), 1u);
  EXPECT_EQ(peer.requests()[0].target, "/v1/models?limit=1000");
}

TEST_F(HttpClientTest, BodyCapIsExactForDeclaredAndChunkedBodies) {
  // fits tells whether the whole body must be returned; otherwise the request must fail rather
  // than hand over a shortened body.
  struct Case {
    const char* name;
    std::size_t size;
    bool chunked;
    bool fits;
  };
  const Case cases[] = {
      {"length at the cap", kCap, false, true},
      {"length one over", kCap + 1, false, false},
      {"chunked at the cap", kCap, true, true},
      {"chunked one over", kCap + 1, true, false},
      {"chunked far over", 8 * 1024 * 1024, true, false},
      {"empty", 0, false, true},
  };
  // One client serves all cases, so a request that ended at the cap must also leave it usable for
  // the next.
  auto http = client(config());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = ScriptedReply::text(200, std::string(c.size, 'x'));
    reply.chunked = c.chunked;
    // A chunked body of 4096 bytes comes as four chunks of 1000 and one of 96. No single chunk
    // passes the cap, so the sum has to be counted.
    reply.chunk_size = 1000;
    peer.on("GET", "/body", reply);
    auto result = send(http, get(peer.url("/body")));
    if (c.fits) {
      ASSERT_TRUE(result.ok());
      EXPECT_EQ(result.reply().body.size(), c.size);
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().kind, HttpErrorKind::cap_exceeded);
      // The status is kept in the error because the head had already arrived.
      EXPECT_EQ(result.error().status, 200);
    }
  }
}

TEST_F(HttpClientTest, AnnouncedLengthOverTheCapFailsBeforeAnyBodyArrives) {
  // The peer announces a huge body and then sends nothing: only a check of the head can end this
  // before the time limit.
  ScriptedReply reply;
  reply.declared_length = 10'000'000;
  peer.on("GET", "/huge", reply);
  const auto started = std::chrono::steady_clock::now();
  auto result = send(client(config(10s)), get(peer.url("/huge")));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, HttpErrorKind::cap_exceeded);
  // Half of the client's total limit, so running into that limit could not pass here.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST_F(HttpClientTest, ErrorStatusBodiesHaveTheirOwnCapOrAreNotRead) {
  auto failing = ScriptedReply::text(500, std::string(100, 'e'));
  peer.on("GET", "/fail", failing);
  auto http = client(config());

  // A 500 still counts as a completed exchange: ok() is true and the status tells the outcome.
  // Without error_body_cap the body stays empty.
  auto unread = send(http, get(peer.url("/fail")));
  ASSERT_TRUE(unread.ok());
  EXPECT_EQ(unread.reply().status, 500);
  EXPECT_EQ(unread.reply().body, "");

  auto request = get(peer.url("/fail"));
  request.error_body_cap = 100;
  auto read = send(http, request);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.reply().body, std::string(100, 'e'));

  // One byte under the size of the body. The 100 bytes would fit body_cap, which shows that error
  // statuses are measured against their own cap alone.
  request.error_body_cap = 99;
  auto over = send(http, request);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().kind, HttpErrorKind::cap_exceeded);
  EXPECT_EQ(over.error().status, 500);

  // A 2xx whose body the caller does not want (a revoke, say) ends with the head.
  peer.on("POST", "/revoke", ScriptedReply::text(200, "ignored"));
  auto revoke = post(peer.url("/revoke"), std::nullopt);
  revoke.body_cap.reset();
  auto revoked = send(http, revoke);
  ASSERT_TRUE(revoked.ok());
  EXPECT_EQ(revoked.reply().status, 200);
  EXPECT_EQ(revoked.reply().body, "");
}

TEST_F(HttpClientTest, RedirectIsReturnedAsItIsAndNotFollowed) {
  ScriptedReply redirect;
  redirect.status = 302;
  redirect.headers = {{"Location", peer.url("/elsewhere")}};
  peer.on("GET", "/post", redirect);
  // The target would answer with 200, so following the redirect would show both in the status and
  // as a second request.
  peer.on("GET", "/elsewhere", ScriptedReply::text(200, "followed"));
  auto result = send(client(config()), get(peer.url("/post")));
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.reply().status, 302);
  EXPECT_EQ(find_header(result.reply().headers, "location"), peer.url("/elsewhere"));
  ASSERT_EQ(peer.requests().size(), 1u);
  EXPECT_EQ(peer.requests()[0].target, "/post");
}

TEST_F(HttpClientTest, ProxyVariablesOfTheEnvironmentAreIgnored) {
  // A request that went through this proxy would fail to connect, so getting the reply proves that
  // the variables had no effect.
  const std::string bogus = "http://127.0.0.1:" + std::to_string(closed_port());
  const char* names[] = {"https_proxy", "HTTPS_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"};
  for (const char* name : names) setenv(name, bogus.c_str(), 1);
  peer.on("GET", "/direct", ScriptedReply::text(200, "direct"));
  auto result = send(client(config()), get(peer.url("/direct")));
  // Cleared before the first assertion: the variables belong to the whole process, and a failing
  // ASSERT returns at once, which would leave them set for later tests.
  for (const char* name : names) unsetenv(name);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.reply().body, "direct");
}

TEST_F(HttpClientTest, ConnectLimitCoversTheTlsHandshake) {
  // Accepts the TCP connection but never answers the handshake, so a limit on the TCP connect
  // alone would not end this request.
  FakePeer silent(PeerTransport::silent);
  auto settings = config();
  settings.connect_limit = 300ms;
  const auto started = std::chrono::steady_clock::now();
  auto result = send(client(settings), get(silent.url("/never")));
  const auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, HttpErrorKind::connect_timeout);
  // The lower bound leaves 50 ms of slack under the 300 ms limit and rules out an immediate
  // failure. The upper bound stays below the total limit of 10 s.
  EXPECT_GE(elapsed, 250ms);
  EXPECT_LT(elapsed, 5s);
  EXPECT_EQ(silent.connections(), 1u);
}

// The reply never comes while the test runs, and the longer limit is one no busy machine reaches:
// only the shorter limit can end each request in time.
TEST_F(HttpClientTest, TotalLimitOfTheClientOrOfTheRequest) {
  auto slow = ScriptedReply::text(200, "late");
  slow.delay = 1h;
  peer.on("GET", "/slow", slow);

  auto started = std::chrono::steady_clock::now();
  auto by_client = send(client(config(300ms)), get(peer.url("/slow")));
  ASSERT_FALSE(by_client.ok());
  EXPECT_EQ(by_client.error().kind, HttpErrorKind::timeout);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);

  auto request = get(peer.url("/slow"));
  // Here the request's own 300 ms must win over the client's 60 s. The kind is timeout and not
  // connect_timeout, because the connection is up and only the reply is missing.
  request.total_limit = 300ms;
  started = std::chrono::steady_clock::now();
  auto by_request = send(client(config(60s)), request);
  ASSERT_FALSE(by_request.ok());
  EXPECT_EQ(by_request.error().kind, HttpErrorKind::timeout);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

TEST_F(HttpClientTest, CancelledBeforeSendingSendsNothing) {
  std::stop_source stop;
  // Stopped before the token reaches the request, so send() starts with a cancel already pending.
  stop.request_stop();
  auto request = post(peer.url("/drafts"), "{}");
  request.stop = stop.get_token();
  auto result = send(client(config()), request);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, HttpErrorKind::cancelled);
  // Gives a stray connection time to show up. A count of 0 means that not even a TCP connection
  // was opened, which is stricter than finding no request.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(peer.connections(), 0u);
}

// Neither the reply nor the client's limit comes while the test runs: only the cancel can end it.
TEST_F(HttpClientTest, CancelledWhileRunningEndsAtOnceAndDropsTheConnection) {
  auto slow = ScriptedReply::text(200, "late");
  slow.delay = 1h;
  peer.on("GET", "/slow", slow);
  peer.on("GET", "/fast", ScriptedReply::text(200, "fast"));
  auto http = client(config(1h));
  std::stop_source stop;
  auto request = get(peer.url("/slow"));
  request.stop = stop.get_token();
  auto future = start(http, request);
  // Waits until the peer holds the request. A cancel before that could end it unsent, which is the
  // case of the previous test.
  ASSERT_TRUE(peer.wait_for_requests(1, 30s));
  stop.request_stop();
  ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
  auto result = *future.get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, HttpErrorKind::cancelled);

  // The abandoned connection is not pooled: the next GET opens a new one.
  auto next = send(http, get(peer.url("/fast")));
  ASSERT_TRUE(next.ok());
  // The peer numbers connections from 1 and the slow request used the first, so 2 means a new one.
  EXPECT_EQ(peer.requests().back().connection, 2u);
}

TEST_F(HttpClientTest, IdempotentRequestsShareAPooledConnection) {
  peer.on("GET", "/a", ScriptedReply::text(200, "a"));
  auto http = client(config());
  // send() returns only when the first exchange is over, so its connection is idle by the time of
  // the second GET.
  ASSERT_TRUE(send(http, get(peer.url("/a"))).ok());
  ASSERT_TRUE(send(http, get(peer.url("/a"))).ok());
  EXPECT_EQ(peer.connections(), 1u);
}

TEST_F(HttpClientTest, IdleConnectionsPastTheLimitAreNotUsedAgain) {
  peer.on("GET", "/a", ScriptedReply::text(200, "a"));
  auto settings = config();
  settings.idle_limit = 1s;  // libcurl counts whole seconds: idle for more than one means two
  auto http = client(settings);
  ASSERT_TRUE(send(http, get(peer.url("/a"))).ok());
  // Just over two whole seconds. After 1.5 s the idle time would still count as 1, which is not
  // past the limit, and the connection could be used again.
  std::this_thread::sleep_for(2100ms);
  ASSERT_TRUE(send(http, get(peer.url("/a"))).ok());
  EXPECT_EQ(peer.connections(), 2u);
}

TEST_F(HttpClientTest, PostOnADroppedConnectionIsSentExactlyOnce) {
  // A pooled connection exists (the GET), and the peer drops the connection that carries the
  // POST without answering: libcurl would send the POST again on a fresh connection if the POST
  // had gone out on the reused one.
  peer.on("GET", "/warm", ScriptedReply::text(200, "warm"));
  ScriptedReply drop;
  drop.close_without_answer = true;
  peer.on("POST", "/drafts", drop);
  auto http = client(config());
  // Puts an idle connection into the pool; without it there would be nothing for the POST to reuse
  // wrongly.
  ASSERT_TRUE(send(http, get(peer.url("/warm"))).ok());

  auto result = send(http, post(peer.url("/drafts"), R"({"title":"t"})"));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, HttpErrorKind::transfer_failed);
  // Status 0 means that no head arrived, so the caller cannot tell whether the peer acted on the
  // POST.
  EXPECT_EQ(result.error().status, 0);
  // Leaves time for a repeated POST to reach the peer before the requests are counted: one GET and
  // one POST.
  std::this_thread::sleep_for(200ms);
  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_NE(requests[1].connection, requests[0].connection);

  // Nor is the POST's connection kept for the next request.
  ASSERT_TRUE(send(http, get(peer.url("/warm"))).ok());
  EXPECT_NE(peer.requests().back().connection, requests[1].connection);
}

TEST_F(HttpClientTest, ResetMidBodyIsATransferFailureAfterTheHead) {
  // The 2000 bytes lie within kCap, so the cap cannot be what ends this transfer. The status 200
  // in the error tells it apart from a connection dropped before any head.
  auto reply = ScriptedReply::text(200, std::string(2000, 'x'));
  reply.reset_after = 100;
  peer.on("GET", "/broken", reply);
  auto result = send(client(config()), get(peer.url("/broken")));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, HttpErrorKind::transfer_failed);
  EXPECT_EQ(result.error().status, 200);
}

TEST_F(HttpClientTest, ConnectionRefused) {
  auto result = send(client(config()), get("https://127.0.0.1:" + std::to_string(closed_port()) + "/"));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, HttpErrorKind::connect_failed);
}

TEST_F(HttpClientTest, SchemesAndHostsOutsideTheConfigurationAreRefusedUnsent) {
  FakePeer plain(PeerTransport::plain);
  plain.on("GET", "/api/version", ScriptedReply::text(200, R"({"version":"0.5.1"})"));
  const std::string port = std::to_string(plain.port());
  // loopback_http is passed on as allow_loopback_http; allowed is the expected outcome.
  struct Case {
    std::string url;
    bool loopback_http;
    bool allowed;
  };
  const Case cases[] = {
      {"http://127.0.0.1:" + port + "/api/version", false, false},
      {"http://localhost:" + port + "/api/version", false, false},
      {"ftp://127.0.0.1:" + port + "/", false, false},
      {"http://127.0.0.1:" + port + "/api/version", true, true},
      {"http://localhost:" + port + "/api/version", true, true},
      {"HTTP://LOCALHOST:" + port + "/api/version", true, true},
      {"http://127.0.0.2:" + port + "/", true, false},
      {"http://192.168.1.10:" + port + "/", true, false},
      {"http://ollama.example:" + port + "/", true, false},
      {"ftp://localhost:" + port + "/", true, false},
      {"not a url", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto settings = config();
    settings.allow_loopback_http = c.loopback_http;
    auto result = send(client(settings), get(c.url));
    if (c.allowed) {
      ASSERT_TRUE(result.ok());
      EXPECT_EQ(result.reply().status, 200);
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().kind, HttpErrorKind::refused);
    }
  }
  // The three allowed cases each use a client of their own and so open one connection each; the
  // refused ones add none.
  EXPECT_EQ(plain.connections(), 3u);
}

TEST_F(HttpClientTest, CertificatesOutsideTheTrustAnchorsAreRefused) {
  // Two separate faults: the first peer has the right name from an unknown issuer, the second a
  // name that does not match its URL from the trusted issuer. Either one alone must fail the
  // handshake.
  TestAuthority stranger("Stranger CA");
  FakePeer untrusted(stranger.issue_for_loopback());
  FakePeer misnamed(authority.issue({"DNS:other.test"}));
  const std::string urls[] = {untrusted.url("/"), misnamed.url("/")};
  for (const auto& url : urls) {
    SCOPED_TRACE(url);
    auto result = send(client(config()), get(url));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, HttpErrorKind::tls_failed);
  }
  // The system's trust store does not know the test authority either.
  auto settings = config();
  settings.ca_file.reset();
  auto result = send(client(settings), get(peer.url("/")));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, HttpErrorKind::tls_failed);
  // With the handshake failed, no request may have reached any of the peers, so paths and headers
  // were not exposed.
  EXPECT_TRUE(untrusted.requests().empty());
  EXPECT_TRUE(misnamed.requests().empty());
  EXPECT_TRUE(peer.requests().empty());
}

TEST_F(HttpClientTest, ConnectToReachesAPeerUnderTheRequestedName) {
  FakePeer named(authority.issue({"DNS:service.example"}));
  auto settings = config();
  // libcurl's form is host:port:connect-host:connect-port. Only the address dialled changes; the
  // certificate is still checked against service.example, the one name this peer's certificate
  // carries.
  settings.connect_to = {"service.example:443:127.0.0.1:" + std::to_string(named.port())};
  auto result = send(client(settings), get("https://service.example/status"));
  ASSERT_TRUE(result.ok());
  ASSERT_EQ(named.requests().size(), 1u);
  // No port follows the name, since 443 is the default for https.
  EXPECT_EQ(named.requests()[0].header("Host"), std::vector<std::string>{"service.example"});
}

TEST_F(HttpClientTest, HeadersWithLineBreaksOrBadNamesAreRefusedUnsent) {
  // The third value needs its explicit length: without it the string would end at the zero byte,
  // after 8 characters instead of 10, and the entry would be harmless.
  const HttpHeaders bad[] = {
      {{"Authorization", "Bearer abc\r\nX-Evil: 1"}},
      {{"Authorization", "Bearer abc\n"}},
      {{"Authorization", std::string("Bearer a\0b", 10)}},
      {{"X Bad", "1"}},
      {{"X-Bad:", "1"}},
      {{"", "1"}},
  };
  auto http = client(config());
  for (const auto& headers : bad) {
    auto request = get(peer.url("/"));
    request.headers = headers;
    auto result = send(http, request);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, HttpErrorKind::refused);
  }
  // A GET with a body is refused as well, even though its headers are fine.
  auto with_body = get(peer.url("/"));
  with_body.body = "x";
  auto result = send(http, with_body);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, HttpErrorKind::refused);
  // Covers all seven refused requests: the checks come before any connection is opened.
  EXPECT_EQ(peer.connections(), 0u);
}

TEST_F(HttpClientTest, SendsOnlyTheHeadersItWasGiven) {
  peer.on("GET", "/g", ScriptedReply::text(200, ""));
  peer.on("POST", "/p", ScriptedReply::text(200, ""));
  peer.on("PATCH", "/p", ScriptedReply::text(200, ""));
  auto http = client(config());

  // The order of the five requests matters, since the checks below pick them by index.
  auto plain_get = get(peer.url("/g"));
  // An empty value must still be sent as a header. libcurl drops a header line that has nothing
  // after the colon, so this case needs its own treatment.
  plain_get.headers = {{"accept-encoding", "identity"}, {"X-Empty", ""}};
  ASSERT_TRUE(send(http, plain_get).ok());
  ASSERT_TRUE(send(http, post(peer.url("/p"), std::nullopt)).ok());
  // At 2 MiB libcurl would by default add an Expect header and wait for the peer's go-ahead.
  auto big = post(peer.url("/p"), std::string(2 * 1024 * 1024, 'b'));
  big.headers = {{"content-type", "application/json"}, {"Accept", "application/json"}};
  ASSERT_TRUE(send(http, big).ok());
  auto publish = post(peer.url("/p"), std::nullopt);
  // The caller names the length itself here; the header must go out once and not beside a second
  // one from the library.
  publish.headers = {{"Content-Length", "0"}};
  ASSERT_TRUE(send(http, publish).ok());
  auto patch = post(peer.url("/p"), R"({"title":"x"})");
  patch.method = HttpMethod::patch;
  ASSERT_TRUE(send(http, patch).ok());

  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 5u);
  for (const auto& request : requests) {
    SCOPED_TRACE(request.method + " " + request.target);
    EXPECT_TRUE(request.header("User-Agent").empty());
    EXPECT_TRUE(request.header("Expect").empty());
    EXPECT_TRUE(request.header("Proxy-Connection").empty());
    // Host is required by HTTP/1.1 and is expected exactly once; the three before it are headers
    // that a library might add by itself.
    EXPECT_EQ(request.header("Host").size(), 1u);
  }
  EXPECT_TRUE(requests[0].header("Accept").empty());
  EXPECT_EQ(requests[0].header("accept-encoding"), std::vector<std::string>{"identity"});
  EXPECT_EQ(requests[0].header("X-Empty"), std::vector<std::string>{""});
  // By default libcurl labels a POST as form data. Here a missing type must stay missing.
  EXPECT_TRUE(requests[1].header("Content-Type").empty());
  EXPECT_EQ(requests[1].header("Content-Length"), std::vector<std::string>{"0"});
  EXPECT_EQ(requests[1].body, "");
  EXPECT_EQ(requests[2].header("Content-Type"), std::vector<std::string>{"application/json"});
  EXPECT_EQ(requests[2].header("Accept"), std::vector<std::string>{"application/json"});
  EXPECT_EQ(requests[2].body.size(), 2u * 1024 * 1024);
  EXPECT_EQ(requests[3].header("Content-Length"), std::vector<std::string>{"0"});
  EXPECT_EQ(requests[4].method, "PATCH");
  EXPECT_EQ(requests[4].body, R"({"title":"x"})");
}

TEST_F(HttpClientTest, UserAgentOnlyWhereConfigured) {
  peer.on("GET", "/", ScriptedReply::text(200, ""));
  auto settings = config();
  // Set on the client, not on the request, and sent unchanged. The previous test leaves it unset
  // and expects no such header.
  settings.user_agent = "Penwise/0.6.9 (https://maker.example)";
  ASSERT_TRUE(send(client(settings), get(peer.url("/"))).ok());
  EXPECT_EQ(peer.requests()[0].header("User-Agent"), std::vector<std::string>{"Penwise/0.6.9 (https://maker.example)"});
}

// Twelve replies held back 2 s each: one after another they would take 24 s, two at a time 12 s.
TEST_F(HttpClientTest, ManyRequestsRunTogetherOnOneClient) {
  auto slow = ScriptedReply::text(200, "done");
  slow.delay = 2s;
  peer.on("GET", "/slow", slow);
  // A total limit far above the 2 s delay, so that requests waiting for a turn would show up as
  // lost time and not as timeouts.
  auto http = client(config(60s));
  std::vector<std::future<std::optional<HttpResult>>> running;
  const auto started = std::chrono::steady_clock::now();
  // start() returns at once; send() would wait for each reply and run them one after another.
  for (int i = 0; i < 12; ++i) running.push_back(start(http, get(peer.url("/slow"))));
  for (auto& future : running) {
    ASSERT_EQ(future.wait_for(60s), std::future_status::ready);
    auto result = *future.get();
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.reply().body, "done");
  }
  // Just under the 12 s that pairs would need. All twelve at once take little more than 2 s, so
  // there is wide room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 11s);
}

}  // namespace
}  // namespace penwise::platform
