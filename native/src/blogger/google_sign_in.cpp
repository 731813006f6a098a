/*
 * Connects a Google account through the user's browser and later turns the stored refresh token
 * into access tokens. blogger_connect binds a loopback listener, sends the browser to Google,
 * waits for the redirect, exchanges its code and stores the refresh token. The listener comes
 * first because the redirect address carries its port. One ProofKey ties the steps together: its
 * state must return in the redirect, and its verifier goes out with the exchange. One stop source,
 * shared by the two watchers, the wait and the exchange, ends them all. fresh_access_token serves
 * later operations through the same token request.
 */
#include "blogger/google_sign_in.h"

#include "blogger/blogger_client.h"
#include "platform/crypto.h"
#include "platform/utf16.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>
#include <boost/json/object.hpp>

#include <algorithm>
#include <memory>
#include <variant>

namespace penwise {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr std::string_view kScope = "https://www.googleapis.com/auth/blogger";
constexpr std::string_view kCallbackPrefix = "/oauth/callback?";
// Tested after a whole piece is appended, so up to 4,096 + 512 = 4,608 bytes can be held for a
// moment; a head over 4,096 is refused even when its end has arrived.
constexpr std::size_t kHeadLimit = 4'096;
constexpr std::size_t kReadPiece = 512;

bool is_success(int status) { return status >= 200 && status <= 299; }

// Dropping the four hyphens of a 36-character UUID leaves 32 hex digits. new_proof_key joins two
// of them for the verifier because PKCE asks for 43 to 128 characters, which one alone would not
// reach.
std::string hex_uuid() {
  std::string text = platform::uuid_v4();
  std::erase(text, '-');
  return text;
}

// Runs `act` on the strand of `executor` when the token is stopped: the pending operation of the
// task that owns the strand ends at its next step.
template <class Act>
std::stop_callback<std::function<void()>> on_stop(std::stop_token stop, asio::any_io_executor executor, Act act) {
  // The callback runs on whichever thread requests the stop, or right here when the token is
  // already stopped, so it only posts `act` instead of touching the socket itself. The caller has
  // to keep the returned object, since destroying it unregisters the callback.
  return std::stop_callback<std::function<void()>>(
      std::move(stop), std::function<void()>([executor, act] { asio::post(executor, act); }));
}

// Cancels what runs on `socket` when the time is up; the deadline is over once the timer is gone.
std::shared_ptr<asio::steady_timer> deadline(const std::shared_ptr<tcp::socket>& socket,
                                             std::chrono::milliseconds limit) {
  auto timer = std::make_shared<asio::steady_timer>(socket->get_executor(), limit);
  // The handler owns a share of the socket but not of the timer. Cancelling the timer completes
  // the wait with an error, and the socket is then left alone; an expiry cancels the socket's
  // pending operations.
  timer->async_wait([socket](boost::system::error_code error) {
    if (!error) socket->cancel(error);
  });
  return timer;
}

// The request head of one connection, read within its time and size limits; none when it does not
// arrive whole.
base::Task<std::optional<std::string>> read_request_head(std::shared_ptr<tcp::socket> socket,
                                                         std::chrono::milliseconds limit) {
  const auto timer = deadline(socket, limit);
  std::string head;
  char piece[kReadPiece];
  for (;;) {
    // as_tuple hands errors back as values, so a passed deadline, which cancels this read, and a
    // peer that closes early both leave the loop through `error` and give no head.
    auto [error, count] = co_await socket->async_read_some(asio::buffer(piece), asio::as_tuple(asio::use_awaitable));
    if (error) break;
    head.append(piece, count);
    if (head.size() > kHeadLimit) break;
    // The whole head is searched, not just the new piece, because the blank line can be split
    // between two reads.
    if (head.find("\r\n\r\n") != std::string::npos) {
      timer->cancel();
      co_return head;
    }
  }
  timer->cancel();
  co_return std::nullopt;
}

// Answers one connection and closes it; a reply that cannot be written in time is dropped.
base::Task<OAuthCallback> serve_callback(std::shared_ptr<tcp::socket> socket, std::string_view state,
                                         const BloggerTimings& timings) {
  auto reading = read_request_head(socket, timings.callback_head);
  const std::optional<std::string> head = co_await std::move(reading);
  // A head that did not arrive whole counts as `invalid`, the default kind, so the 400 reply is
  // still tried and the listener goes on.
  const OAuthCallback outcome = head ? read_oauth_callback(*head, state) : OAuthCallback{};
  const std::string reply = loopback_reply(outcome.kind);
  const auto timer = deadline(socket, timings.callback_reply);
  co_await asio::async_write(*socket, asio::buffer(reply), asio::as_tuple(asio::use_awaitable));
  timer->cancel();
  boost::system::error_code ignored;
  socket->shutdown(tcp::socket::shutdown_send, ignored);
  socket->close(ignored);
  co_return outcome;
}

// Accepts one connection after another until one brings a code or a stop. None when the wait was
// stopped; a sentence when accepting fails.
using CallbackEnd = std::variant<std::monostate, OAuthCallback, Failure>;

// `state` and `timings` are taken by value because serve_callback only refers to them; they live
// in this task's frame while it is awaited.
base::Task<CallbackEnd> wait_for_callback(std::shared_ptr<tcp::acceptor> acceptor, std::string state,
                                          BloggerTimings timings, std::stop_token stop) {
  // The connection being served, if any, shared with the stop callback, which may run after this
  // task has ended.
  auto current = std::make_shared<std::shared_ptr<tcp::socket>>();
  // Closing the acceptor ends a pending accept, and closing the current socket ends a pending read
  // or write, so the loop wakes at either point. The shared pointers keep both objects alive for a
  // callback that runs late.
  const auto stopping = on_stop(stop, acceptor->get_executor(), [acceptor, current] {
    boost::system::error_code ignored;
    acceptor->close(ignored);
    if (*current) (*current)->close(ignored);
  });
  while (!stop.stop_requested()) {
    auto [error, socket] = co_await acceptor->async_accept(asio::as_tuple(asio::use_awaitable));
    // Tested before `error`: a stop closes the acceptor, which makes the accept fail, and that has
    // to count as a stopped wait rather than as kBloggerFailed.
    if (stop.stop_requested()) break;
    if (error == asio::error::would_block || error == asio::error::try_again) continue;
    if (error) co_return fail(kBloggerFailed);
    *current = std::make_shared<tcp::socket>(std::move(socket));
    auto serving = serve_callback(*current, state, timings);
    const OAuthCallback outcome = co_await std::move(serving);
    current->reset();
    if (stop.stop_requested()) break;
    // An `invalid` request does not end the sign-in. A browser asking for /favicon.ico, say, gets
    // its 400 and the loop accepts the next connection; a `code` or `stopped` outcome closes the
    // listener.
    if (outcome.kind != OAuthCallback::Kind::invalid) {
      boost::system::error_code ignored;
      acceptor->close(ignored);
      co_return outcome;
    }
  }
  co_return std::monostate{};
}

// The listener on 127.0.0.1 with a port the system chose, on the calling task's strand.
base::Task<Result<std::shared_ptr<tcp::acceptor>>> bind_loopback() {
  auto acceptor = std::make_shared<tcp::acceptor>(co_await asio::this_coro::executor);
  boost::system::error_code error;
  // Port 0 lets the system choose a free one, which local_endpoint reads back below. Open, bind
  // and listen each run only if the step before succeeded, so the first error reaches the shared
  // check.
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
  acceptor->open(endpoint.protocol(), error);
  if (!error) acceptor->bind(endpoint, error);
  if (!error) acceptor->listen(asio::socket_base::max_listen_connections, error);
  if (error) co_return fail(kBloggerFailed);
  const auto bound = acceptor->local_endpoint(error);
  if (error || bound.port() == 0) co_return fail(kBloggerFailed);
  co_return acceptor;
}

// Ends the wait by a cancel signal sent after `seen`, or once the wait's time is up.
base::Task<void> watch_cancel(std::shared_ptr<BloggerCancelChannel> channel, std::uint64_t seen,
                              std::stop_source stop) {
  // The token comes from the same source, so this watcher is also told to end when the time limit
  // or the finished sign-in stops it first. The copied source shares one state with the caller's.
  auto waiting = channel->changed(seen, stop.get_token());
  if (co_await std::move(waiting)) stop.request_stop();
}

base::Task<void> watch_time(std::chrono::milliseconds limit, std::stop_source stop) {
  auto sleeping = base::sleep_for(limit, stop.get_token());
  if (co_await std::move(sleeping)) stop.request_stop();
}

}  // namespace

std::string loopback_reply(OAuthCallback::Kind outcome) {
  std::string_view status = "200 OK";
  std::string_view body;
  switch (outcome) {
    case OAuthCallback::Kind::invalid:
      status = "400 Bad Request";
      body = "Invalid Penwise authorization request.";
      break;
    case OAuthCallback::Kind::code:
      body = "Penwise received the Google authorization. Return to Penwise.";
      break;
    case OAuthCallback::Kind::stopped:
      body = "Google authorization stopped. Return to Penwise.";
      break;
  }
  // Content-Length counts bytes, and the bodies are plain ASCII: the `invalid` one gives 38.
  // no-store and no-referrer matter because the address this page answers can carry the code in
  // its query.
  return "HTTP/1.1 " + std::string(status) +
         "\r\nContent-Type: text/plain; charset=UTF-8\r\nCache-Control: no-store\r\nReferrer-Policy: "
         "no-referrer\r\nConnection: close\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

ProofKey new_proof_key() {
  ProofKey key{.state = hex_uuid(), .verifier = hex_uuid() + hex_uuid(), .challenge = {}};
  // The challenge hashes the verifier's 64 characters as text, not the bytes its hex digits stand
  // for, as S256 requires. The raw 32-byte digest then becomes 43 base64url characters without
  // padding.
  const auto digest = platform::sha256(key.verifier);
  key.challenge =
      platform::base64url_unpadded(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
  return key;
}

Result<std::string> build_google_auth_url(const BloggerBackend& blogger, std::string_view redirect_uri,
                                          const ProofKey& key) {
  const std::string endpoint = blogger.services.origins.accounts + "/o/oauth2/v2/auth";
  const auto parsed = platform::parse_url(endpoint);
  // A configured address with its own query or fragment is refused because "?" and the parameters
  // are appended as plain text; behind a fragment they would not reach the server.
  if (!parsed || parsed->query || parsed->fragment || !blogger.google_client) return fail(kBloggerFailed);
  // offline asks Google for a refresh token, and consent makes it issue one again to an account
  // that has already agreed. Without them the exchange could succeed with no refresh_token, and
  // blogger_connect would fail at its end.
  return endpoint + "?" +
         platform::form_encode({{"client_id", blogger.google_client->id},
                                {"redirect_uri", std::string(redirect_uri)},
                                {"response_type", "code"},
                                {"scope", std::string(kScope)},
                                {"access_type", "offline"},
                                {"prompt", "consent"},
                                {"state", key.state},
                                {"code_challenge", key.challenge},
                                {"code_challenge_method", "S256"}});
}

std::optional<std::string> single_query_value(const platform::Url& address, std::string_view name) {
  if (!address.query) return std::nullopt;
  std::optional<std::string> found;
  for (auto& [key, value] : platform::form_decode(*address.query)) {
    if (key != name) continue;
    // A repeated name gives no value at all rather than the first or the last: "state=a&state=b"
    // is treated like a missing state.
    if (found) return std::nullopt;
    found = std::move(value);
  }
  return found;
}

// Works through method, version, path, state and then code. "GET /oauth/callback?state=S&code=C
// HTTP/1.1" with S expected gives `code` and C, if C passes the token text check. The version is
// compared with everything after the second space, so an extra space makes the line invalid.
OAuthCallback parse_oauth_callback(std::string_view request_line, std::string_view expected_state) {
  const OAuthCallback invalid;
  const auto first = request_line.find(' ');
  if (first == std::string_view::npos || request_line.substr(0, first) != "GET") return invalid;
  const std::string_view rest = request_line.substr(first + 1);
  const auto second = rest.find(' ');
  if (second == std::string_view::npos || rest.substr(second + 1) != "HTTP/1.1") return invalid;
  const std::string_view target = rest.substr(0, second);
  if (!target.starts_with(kCallbackPrefix)) return invalid;
  const auto address = platform::parse_url("http://127.0.0.1" + std::string(target));
  if (!address) return invalid;
  const auto state = single_query_value(*address, "state");
  // The state is judged before the code, so a request that does not carry the right one stays
  // `invalid` and cannot end the wait.
  if (!state || *state != expected_state) return invalid;
  auto code = single_query_value(*address, "code");
  // With the right state, a missing, repeated or unacceptable code leaves nothing to exchange, for
  // example when Google reports error=access_denied after a refusal. This ends the wait instead of
  // letting it run on.
  if (!code || !checked_token_text(*code)) return OAuthCallback{OAuthCallback::Kind::stopped, {}};
  return OAuthCallback{OAuthCallback::Kind::code, std::move(*code)};
}

OAuthCallback read_oauth_callback(std::string_view head, std::string_view expected_state) {
  if (!platform::is_valid_utf8(head)) return OAuthCallback{};
  std::string_view line = head.substr(0, head.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return parse_oauth_callback(line, expected_state);
}

std::optional<std::string> token_member(const boost::json::value& reply, std::string_view name) {
  const auto* object = reply.if_object();
  const auto* member = object ? object->if_contains(name) : nullptr;
  if (!member || !member->is_string() || !checked_token_text(member->get_string())) return std::nullopt;
  return std::string(member->get_string());
}

base::Task<Result<boost::json::value>> request_google_token(platform::HttpClient& client,
                                                            const BloggerBackend& blogger,
                                                            platform::FormPairs grant, std::stop_token stop) {
  platform::FormPairs pairs = {{"client_id", blogger.google_client ? blogger.google_client->id : std::string()}};
  if (blogger.google_client && blogger.google_client->secret) {
    pairs.emplace_back("client_secret", *blogger.google_client->secret);
  }
  pairs.insert(pairs.end(), std::make_move_iterator(grant.begin()), std::make_move_iterator(grant.end()));
  platform::HttpRequest request;
  request.method = platform::HttpMethod::post;
  request.url = blogger.services.origins.oauth + "/token";
  request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  request.body = platform::form_encode(pairs);
  request.body_cap = kTokenReplyCap;
  request.stop = std::move(stop);
  auto sending = client.send(std::move(request));
  const platform::HttpResult sent = co_await std::move(sending);
  // A reply whose head said 2xx but whose body did not come whole is a broken body, not a refusal.
  if (!sent.ok()) co_return fail(is_success(sent.error().status) ? kBloggerFailed : kBloggerReconnect);
  if (!is_success(sent.reply().status)) co_return fail(kBloggerReconnect);
  co_return read_json_reply(sent);
}

base::Task<Result<std::string>> fresh_access_token(base::Runtime& runtime, const BloggerBackend& blogger,
                                                   platform::HttpClient& client) {
  if (!blogger.configured) co_return fail(kBloggerUnconfigured);
  auto reading = read_refresh_token(runtime, blogger);
  auto stored = co_await std::move(reading);
  if (!stored) co_return stored.failure();
  // There are two levels here: a failed read was returned above, while an empty optional means
  // that no token is stored, so an account has to be connected first.
  if (!*stored) co_return fail(kConnectFirst);
  auto requesting = request_google_token(client, blogger, {{"grant_type", "refresh_token"}, {"refresh_token", **stored}});
  const auto reply = co_await std::move(requesting);
  if (!reply) co_return reply.failure();
  auto access = token_member(*reply, "access_token");
  if (!access) co_return fail(kBloggerReconnect);
  co_return std::move(*access);
}

namespace {

// Waits for the browser's redirect and exchanges its code: the refresh token's reply. Whichever
// comes first ends the wait: a cancel signal sent after `seen`, the time limit, or the exchange.
base::Task<Result<boost::json::value>> exchange_callback_code(base::Runtime& runtime, const BloggerBackend& blogger,
                                                              platform::HttpClient& client,
                                                              std::shared_ptr<tcp::acceptor> acceptor,
                                                              const ProofKey& key, const std::string& redirect_uri,
                                                              std::uint64_t seen) {
  std::stop_source stop;
  runtime.spawn(watch_cancel(blogger.connect_cancel, seen, stop));
  runtime.spawn(watch_time(blogger.services.timings.sign_in_wait, stop));
  auto waiting = wait_for_callback(std::move(acceptor), key.state, blogger.services.timings, stop.get_token());
  const CallbackEnd callback = co_await std::move(waiting);
  std::optional<Result<boost::json::value>> exchanged;
  if (const auto* outcome = std::get_if<OAuthCallback>(&callback);
      outcome && outcome->kind == OAuthCallback::Kind::code) {
    // The token endpoint compares redirect_uri with the one in the authorization request, so the
    // same string serves both. The verifier lets it recompute the challenge sent earlier.
    auto requesting = request_google_token(client, blogger,
                                           {{"grant_type", "authorization_code"},
                                            {"code", outcome->code},
                                            {"code_verifier", key.verifier},
                                            {"redirect_uri", redirect_uri}},
                                           stop.get_token());
    exchanged = co_await std::move(requesting);
  }
  // Whatever ended the wait, nothing of it may outlast this sign-in.
  const bool ended_by_wait = stop.stop_requested();
  stop.request_stop();
  if (ended_by_wait) co_return fail(kSignInEnded);
  if (const auto* failure = std::get_if<Failure>(&callback)) co_return *failure;
  if (!exchanged) co_return fail(kSignInEnded);
  co_return std::move(*exchanged);
}

}  // namespace

namespace {

// A sign-in under way: the listener, the values only this sign-in knows and the redirect address.
struct SignInStart {
  std::shared_ptr<tcp::acceptor> acceptor;
  ProofKey key;
  std::string redirect_uri;
};

// Binds the listener and sends the browser to Google's page with its address.
base::Task<Result<SignInStart>> start_sign_in(base::Runtime& runtime, const BloggerBackend& blogger) {
  auto binding = bind_loopback();
  auto listener = co_await std::move(binding);
  if (!listener) co_return listener.failure();
  SignInStart start{std::move(listener).value(), new_proof_key(), {}};
  boost::system::error_code error;
  start.redirect_uri =
      "http://127.0.0.1:" + std::to_string(start.acceptor->local_endpoint(error).port()) + "/oauth/callback";
  auto address = build_google_auth_url(blogger, start.redirect_uri, start.key);
  if (!address) co_return address.failure();
  // The socket is already listening, so a redirect that comes before wait_for_callback accepts is
  // kept in the system's queue.
  auto showing = show_in_browser(runtime, blogger, std::move(address).value());
  const auto shown = co_await std::move(showing);
  if (!shown) co_return shown.failure();
  co_return start;
}

}  // namespace

base::Task<Result<boost::json::value>> blogger_connect(base::Runtime& runtime, BloggerBackend blogger) {
  // The permit stays in this frame for as long as the sign-in takes, the user's time in the
  // browser included. An operation that finds the gate taken answers kBloggerBusy instead of
  // waiting.
  const auto permit = blogger.operation_gate->try_acquire();
  if (!permit) co_return fail(kBloggerBusy);
  if (!blogger.configured) co_return fail(kBloggerUnconfigured);
  // Only a cancel sent from here on ends this sign-in.
  const std::uint64_t seen = blogger.connect_cancel->get().second;
  auto starting = start_sign_in(runtime, blogger);
  const auto start = co_await std::move(starting);
  if (!start) co_return start.failure();
  auto client = blogger_http_client(blogger);
  if (!client) co_return client.failure();
  auto exchanging =
      exchange_callback_code(runtime, blogger, **client, start->acceptor, start->key, start->redirect_uri, seen);
  const auto exchanged = co_await std::move(exchanging);
  if (!exchanged) co_return exchanged.failure();

  auto refresh = token_member(*exchanged, "refresh_token");
  if (!refresh) co_return fail(kBloggerReconnect);
  auto storing = store_refresh_token(runtime, blogger, std::move(*refresh));
  const auto stored = co_await std::move(storing);
  if (!stored) co_return stored.failure();
  auto answering = blogger_status_value(runtime, blogger);
  co_return co_await std::move(answering);
}

}  // namespace penwise
