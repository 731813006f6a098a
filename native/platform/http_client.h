#pragma once

// The program's one HTTP client, on libcurl with the system's OpenSSL trust store. A client holds
// one service's settings and its own connection pool; it follows no redirect, uses no proxy
// whatever the environment says, never retries, reads reply bodies only up to a byte cap, adds
// no header of its own beyond what HTTP framing needs, and never re-sends a request that is not
// idempotent. It shows no sentence to anyone: failures come back typed, and each caller turns
// them into its own words. Nothing of a request or a reply is logged.

#include "base/runtime.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <variant>

namespace penwise::platform {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// The value of the first header with this name, compared without regard to letter case.
std::optional<std::string_view> find_header(const HttpHeaders& headers, std::string_view name);

struct HttpClientConfig {
  // https only; with this set, plain http too, but only to "localhost", "127.0.0.1" or "[::1]".
  bool allow_loopback_http = false;
  // Time to establish the connection, TLS handshake included. None: bounded only by the total.
  std::optional<std::chrono::milliseconds> connect_limit;
  // Time of one whole exchange, from connecting until the last byte of the body. A request may
  // carry its own in place of this one.
  std::optional<std::chrono::milliseconds> total_limit;
  // A pooled connection idle for longer than this is closed instead of being used again.
  std::optional<std::chrono::seconds> idle_limit;
  // Sent only when set; otherwise the request has no User-Agent.
  std::optional<std::string> user_agent;
  // Trust anchors in place of the system's. The shipped program never sets this: tests hand in
  // the certificate of their own authority.
  std::optional<std::filesystem::path> ca_file;
  // Connections to "host:port" go to "other-host:other-port" instead, in libcurl's CONNECT_TO
  // form "host:port:other-host:other-port"; the request keeps its own host for TLS and the
  // Host header. The shipped program never sets this: tests reach a fake peer at a real address.
  std::vector<std::string> connect_to;
};

enum class HttpMethod { get, post, patch };

struct HttpRequest {
  HttpMethod method = HttpMethod::get;
  std::string url;
  HttpHeaders headers;
  // Sent with POST and PATCH; absent means an empty body. A GET carries none.
  std::optional<std::string> body;
  // The most reply-body bytes read for a 2xx status; none: the body is not read at all (the
  // exchange ends with the head).
  std::optional<std::size_t> body_cap;
  // The same for every other status.
  std::optional<std::size_t> error_body_cap;
  // Replaces the client's total limit for this request.
  std::optional<std::chrono::milliseconds> total_limit;
  // Before sending: nothing is sent. While running: the connection is dropped.
  std::stop_token stop;
};

struct HttpReply {
  int status = 0;
  HttpHeaders headers;
  std::string body;
};

enum class HttpErrorKind {
  refused,          // not sent: a scheme or host the client does not allow, or a header with CR, LF or NUL
  cancelled,        // the request's stop token was triggered
  connect_timeout,  // the connect limit passed before the connection was established
  timeout,          // the total limit passed
  connect_failed,   // no connection: name resolution, refused, unreachable
  tls_failed,       // TLS handshake or certificate verification failed
  transfer_failed,  // the connection broke or the peer spoke no valid HTTP after the request went out
  cap_exceeded,     // the reply body is larger than its cap, announced or read
};

struct HttpError {
  HttpError(HttpErrorKind failure, int head_status = 0, HttpHeaders head_headers = {})
      : kind(failure), status(head_status), headers(std::move(head_headers)) {}

  HttpErrorKind kind;
  // When the reply's head had arrived before the failure: its status and headers; else status 0.
  int status = 0;
  HttpHeaders headers;
};

class [[nodiscard]] HttpResult {
 public:
  HttpResult(HttpReply reply) : data_(std::move(reply)) {}
  HttpResult(HttpError error) : data_(std::move(error)) {}

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }
  HttpReply& reply() & { return std::get<0>(data_); }
  const HttpReply& reply() const& { return std::get<0>(data_); }
  HttpReply&& reply() && { return std::get<0>(std::move(data_)); }
  const HttpError& error() const { return std::get<1>(data_); }

 private:
  std::variant<HttpReply, HttpError> data_;
};

// Shared by reference counting; any task may send through it at any time. Each client runs its
// transfers on one libcurl multi handle, driven by a thread of its own that sleeps in the poll
// until a socket, a timer, a new request or a cancellation needs it: a running request holds
// neither the main thread nor a worker or blocking-pool thread.
class HttpClient {
 public:
  // Null when libcurl cannot be set up. Build it once per service and share it.
  static std::shared_ptr<HttpClient> create(HttpClientConfig config);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends the request and reads the reply within the caps and limits. The awaiting task resumes
  // on its own executor.
  base::Task<HttpResult> send(HttpRequest request);

 private:
  struct Engine;
  explicit HttpClient(std::shared_ptr<Engine> engine);
  std::shared_ptr<Engine> engine_;
};

}  // namespace penwise::platform
