/*
 * Sends HTTP requests over libcurl and hands each result back to the coroutine awaiting it. The
 * sending task checks the request and builds a `Transfer`, which passes through a mutex-guarded
 * queue to the thread that drives the client's multi handle. There the callbacks collect the head
 * and body within the byte caps, libcurl's final code becomes a reply or a typed error, and the
 * result is posted to the task's executor. After submission a transfer belongs to that thread;
 * other threads touch just the queue, the stop flag and the wakeup call. Callbacks and result
 * posting run without the mutex held.
 */
#include "platform/http_client.h"

#include <curl/curl.h>
#include <pthread.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace penwise::platform {

namespace asio = boost::asio;

namespace {

// ASCII only: the locale's rules (a Turkish "I", say) have no say in protocol names.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Sizes are compared first because `std::equal` takes no end for `b` and would read past a shorter
// one.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::string_view trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// RFC 9110 token characters: anything else in a header name could smuggle in another header.
bool is_token(std::string_view name) {
  // `all_of` is true for an empty range, so an empty name needs its own refusal.
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

bool is_safe_value(std::string_view value) {
  // The explicit length 3 keeps the NUL in the searched set; a view built from the literal alone
  // would end before it.
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool has_header(const HttpHeaders& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return same_name(h.first, name); });
}

std::string lower(std::string text) {
  for (auto& c : text) c = ascii_lower(c);
  return text;
}

// libcurl's global setup runs once per process, and `curl_ready` keeps its outcome for clients
// created later.
std::once_flag curl_ready_once;
bool curl_ready = false;

}  // namespace

// The returned view points into `headers`, so it is valid only while that vector and the string in
// it stay unchanged.
std::optional<std::string_view> find_header(const HttpHeaders& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

namespace {

// One request in flight. Built on the sending task's thread; from submission on, touched only
// by the client's thread.
struct Transfer {
  CURL* easy = nullptr;
  CURLU* url = nullptr;
  curl_slist* header_list = nullptr;
  curl_slist* connect_to = nullptr;
  std::string body;
  bool https = true;
  std::optional<std::size_t> body_cap;
  std::optional<std::size_t> error_body_cap;
  std::optional<std::chrono::milliseconds> connect_limit;
  std::optional<std::chrono::milliseconds> total_limit;
  std::stop_token stop;
  // Set before submission and called once with the result, on the client's thread.
  std::function<void(HttpResult)> finish;

  // The reply as it arrives.
  int status = 0;
  // Set once a head with status 200 or above has ended; from then on `status` and `headers` are
  // final.
  bool head_complete = false;
  // `body_skipped` and `over_cap` record why a callback stopped the transfer on purpose, since
  // libcurl reports both as the same write error.
  bool body_skipped = false;
  bool over_cap = false;
  std::size_t cap = 0;
  HttpHeaders headers;
  std::string reply_body;

  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  // The easy handle goes first, because libcurl does not copy the lists, the URL handle or the
  // body and may refer to them until cleanup. The other calls accept null, so a half-built
  // transfer can be destroyed too.
  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(header_list);
    curl_slist_free_all(connect_to);
    curl_url_cleanup(url);
  }

  // Before the head is complete, `headers` may hold a partial or informational head, so the error
  // then carries status 0 and no headers.
  HttpError error(HttpErrorKind kind) const {
    return head_complete ? HttpError(kind, status, headers) : HttpError(kind);
  }
};

// Whether the head announces a body longer than `cap` (an absurdly long number counts).
bool announces_more_than(const HttpHeaders& headers, std::size_t cap) {
  for (const auto& [name, value] : headers) {
    if (!same_name(name, "Content-Length")) continue;
    const std::string_view digits = trim(value);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;  // libcurl refuses a malformed length itself
    // Nineteen digits are at most 9999999999999999999, which fits an unsigned 64-bit number, so
    // `stoull` below cannot overflow. With a cap of 1000, "1000" passes and "1001" does not.
    if (digits.size() > 19) return true;
    if (std::stoull(std::string(digits)) > cap) return true;
  }
  return false;
}

// libcurl calls this once per header line, the empty line that ends a head included. Returning
// anything but the line's length aborts the transfer with CURLE_WRITE_ERROR, which `outcome`
// interprets through the flags set here.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  const std::string_view line(data, length);
  const std::string_view content = trim(line);
  if (transfer.head_complete) return length;  // trailers of a chunked body are not kept
  if (line.rfind("HTTP/", 0) == 0) {
    transfer.headers.clear();  // a new head: an informational one came before
    return length;
  }
  if (content.empty()) {
    long code = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &code);
    // An informational head such as 103 ends with an empty line as well; the real head is still to
    // come, so nothing is marked complete.
    if (code < 200) {
      transfer.headers.clear();
      return length;
    }
    transfer.status = static_cast<int>(code);
    transfer.head_complete = true;
    // Redirects are not followed, so a 302 arrives here as a final status and takes the error cap.
    const auto cap = code >= 200 && code <= 299 ? transfer.body_cap : transfer.error_body_cap;
    // Without a cap the exchange ends on purpose here: `outcome` turns this abort into a
    // successful reply with an empty body.
    if (!cap) {
      transfer.body_skipped = true;
      return 0;
    }
    transfer.cap = *cap;
    // An announced excess ends the exchange before a single body byte is stored; bodies without a
    // length are measured in `on_body`.
    if (announces_more_than(transfer.headers, *cap)) {
      transfer.over_cap = true;
      return 0;
    }
    return length;
  }
  // A line that starts with a blank continues the previous value: "X: a" followed by "  b" gives
  // "a b". With no header before it, the line is dropped.
  if (line.front() == ' ' || line.front() == '\t') {
    if (!transfer.headers.empty()) {
      auto& value = transfer.headers.back().second;
      value += value.empty() ? "" : " ";
      value += content;
    }
    return length;
  }
  // Splitting at the first colon leaves later ones in the value: "X: a:80" gives "a:80". A line
  // without a colon is ignored.
  const auto colon = content.find(':');
  if (colon != std::string_view::npos) {
    transfer.headers.emplace_back(std::string(trim(content.substr(0, colon))),
                                  std::string(trim(content.substr(colon + 1))));
  }
  return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  // The stored size never exceeds the cap, so the subtraction cannot wrap. With a cap of 10 and 8
  // bytes held, 2 more fit, while a block of 3 is rejected whole.
  if (length > transfer.cap - transfer.reply_body.size()) {
    transfer.over_cap = true;
    return 0;
  }
  transfer.reply_body.append(data, length);
  return length;
}

bool is_tls_failure(CURLcode code) {
  switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
      return true;
    default:
      return false;
  }
}

// The order of the checks matters: the flags set by the callbacks explain a write error that would
// otherwise end up as `transfer_failed`. It moves the reply out of the transfer, so it may run
// only once for each.
HttpResult outcome(CURLcode code, Transfer& transfer) {
  if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && transfer.body_skipped)) {
    return HttpReply{transfer.status, std::move(transfer.headers), std::move(transfer.reply_body)};
  }
  if (transfer.over_cap) return transfer.error(HttpErrorKind::cap_exceeded);
  if (code == CURLE_OPERATION_TIMEDOUT) {
    // Zero means the connection was never ready. For https that moment is the end of the TLS
    // handshake, for plain http the end of the TCP connect.
    curl_off_t established = 0;
    curl_easy_getinfo(transfer.easy, transfer.https ? CURLINFO_APPCONNECT_TIME_T : CURLINFO_CONNECT_TIME_T,
                      &established);
    // libcurl has one code for both limits, so the shorter one is taken as the cause. With a
    // connect limit of 5 s and a total of 30 s, an unfinished connection is a `connect_timeout`;
    // with 30 s and 5 s it is a `timeout`.
    const bool connect_bound =
        transfer.connect_limit && (!transfer.total_limit || *transfer.connect_limit <= *transfer.total_limit);
    return transfer.error(established == 0 && connect_bound ? HttpErrorKind::connect_timeout
                                                            : HttpErrorKind::timeout);
  }
  if (code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_CONNECT) {
    return transfer.error(HttpErrorKind::connect_failed);
  }
  if (is_tls_failure(code)) return transfer.error(HttpErrorKind::tls_failed);
  if (code == CURLE_UNSUPPORTED_PROTOCOL) return transfer.error(HttpErrorKind::refused);
  return transfer.error(HttpErrorKind::transfer_failed);
}

}  // namespace

struct HttpClient::Engine {
  HttpClientConfig config;
  // Driven by the client's thread; `curl_multi_wakeup` is the one call other threads make on it
  // while that thread runs.
  CURLM* multi = nullptr;
  std::thread thread;

  // Guards `stopping` and `incoming`, the two fields that threads share.
  std::mutex mutex;
  bool stopping = false;
  std::vector<std::unique_ptr<Transfer>> incoming;

  // The client's thread only.
  std::unordered_map<Transfer*, std::unique_ptr<Transfer>> running;

  explicit Engine(HttpClientConfig settings) : config(std::move(settings)) {}

  // The thread is joined first, so that `running` and `multi` can be used here without a lock.
  // Easy handles must leave the multi handle before they are freed, and the multi handle itself
  // goes last.
  ~Engine() {
    if (thread.joinable()) {
      {
        std::lock_guard lock(mutex);
        stopping = true;
      }
      curl_multi_wakeup(multi);
      thread.join();
    }
    for (auto& [raw, transfer] : running) curl_multi_remove_handle(multi, transfer->easy);
    running.clear();
    incoming.clear();
    if (multi) curl_multi_cleanup(multi);
  }

  void submit(std::unique_ptr<Transfer> transfer) {
    {
      std::lock_guard lock(mutex);
      incoming.push_back(std::move(transfer));
    }
    // A wakeup sent while the thread is not polling makes its next poll return at once, so a
    // request queued just before the poll does not wait.
    curl_multi_wakeup(multi);
  }

  void wake() { curl_multi_wakeup(multi); }

  // Takes the transfer out of `running` and off the multi handle before finishing it; `owned`
  // keeps it alive until `finish` returns. `raw` must be in `running`, or `at` throws.
  void end(Transfer* raw, HttpResult result) {
    auto owned = std::move(running.at(raw));
    running.erase(raw);
    curl_multi_remove_handle(multi, owned->easy);
    owned->finish(std::move(result));
  }

  void run() {
    for (;;) {
      std::vector<std::unique_ptr<Transfer>> arrived;
      {
        std::lock_guard lock(mutex);
        // Leaves running transfers where they are; the destructor releases them after the join.
        if (stopping) return;
        // Only the swap happens under the lock, so senders do not wait for libcurl's work.
        arrived.swap(incoming);
      }
      for (auto& transfer : arrived) {
        // Not in `running` yet, so `finish` is called directly instead of through `end`.
        if (transfer->stop.stop_requested()) {
          transfer->finish(HttpError{HttpErrorKind::cancelled});
        } else if (curl_multi_add_handle(multi, transfer->easy) != CURLM_OK) {
          transfer->finish(HttpError{HttpErrorKind::transfer_failed});
        } else {
          Transfer* raw = transfer.get();
          running.emplace(raw, std::move(transfer));
        }
      }
      // Collected first, because `end` erases from `running` and would invalidate the iterator of
      // this loop.
      std::vector<Transfer*> stopped;
      for (const auto& [raw, transfer] : running) {
        if (transfer->stop.stop_requested()) stopped.push_back(raw);
      }
      // Removing a running handle closes its connection: nothing more is sent or read.
      for (Transfer* raw : stopped) end(raw, HttpError{HttpErrorKind::cancelled});

      int active = 0;
      curl_multi_perform(multi, &active);
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        // Copied out now, because removing the easy handle in `end` invalidates the message.
        const CURLcode code = message->data.result;
        char* user = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &user);
        auto* raw = reinterpret_cast<Transfer*>(user);
        // `outcome` is evaluated before `end` is entered, so the easy handle it queries still
        // exists.
        end(raw, outcome(code, *raw));
      }
      // Returns early for socket activity, a libcurl timer or a wakeup; the 60 seconds only bound
      // an idle wait.
      curl_multi_poll(multi, nullptr, 0, 60'000, nullptr);
    }
  }

  // Checks the request and turns it into a libcurl handle; an error means nothing was sent.
  std::variant<std::unique_ptr<Transfer>, HttpError> prepare(HttpRequest& request) const {
    const HttpError refused{HttpErrorKind::refused};
    auto transfer = std::make_unique<Transfer>();
    // The handle checked here is also the one given to libcurl below, so the checks and the
    // transfer work from the same parse of the URL.
    transfer->url = curl_url();
    if (!transfer->url || curl_url_set(transfer->url, CURLUPART_URL, request.url.c_str(), 0) != CURLUE_OK) {
      return refused;
    }
    char* scheme = nullptr;
    char* host = nullptr;
    curl_url_get(transfer->url, CURLUPART_SCHEME, &scheme, 0);
    curl_url_get(transfer->url, CURLUPART_HOST, &host, 0);
    // A part that could not be read stays null and becomes an empty string, which the scheme check
    // below refuses.
    const std::string scheme_text = scheme ? lower(scheme) : "";
    const std::string host_text = host ? lower(host) : "";
    curl_free(scheme);
    curl_free(host);
    transfer->https = scheme_text == "https";
    const bool loopback = host_text == "localhost" || host_text == "127.0.0.1" || host_text == "[::1]";
    if (!transfer->https && !(scheme_text == "http" && config.allow_loopback_http && loopback)) return refused;
    if (request.method == HttpMethod::get && request.body) return refused;

    for (const auto& [name, value] : request.headers) {
      if (!is_token(name) || !is_safe_value(value)) return refused;
      // libcurl reads "Name:" as "drop this header"; "Name;" sends it empty.
      const std::string line = value.empty() ? name + ";" : name + ": " + value;
      // On failure the append returns null and leaves the old list intact, so the old pointer must
      // not be overwritten or the list would leak.
      curl_slist* longer = curl_slist_append(transfer->header_list, line.c_str());
      if (!longer) return HttpError{HttpErrorKind::transfer_failed};
      transfer->header_list = longer;
    }
    // Headers libcurl would otherwise add by itself.
    std::vector<std::string> dropped = {"Accept:", "Expect:"};
    // For a POST, libcurl would otherwise declare a form-encoded body by itself.
    if (request.method != HttpMethod::get) dropped.emplace_back("Content-Type:");
    for (const auto& line : dropped) {
      // The caller's own header wins: a "Name:" line is added only when the request lacks that
      // name. The `substr` cuts the colon off for the comparison.
      if (has_header(request.headers, std::string_view(line).substr(0, line.size() - 1))) continue;
      curl_slist* longer = curl_slist_append(transfer->header_list, line.c_str());
      if (!longer) return HttpError{HttpErrorKind::transfer_failed};
      transfer->header_list = longer;
    }

    // Moved to its final place before the options are set, because libcurl keeps only a pointer to
    // POST data. The body must not change until the transfer ends.
    transfer->body = std::move(request.body).value_or("");
    transfer->body_cap = request.body_cap;
    transfer->error_body_cap = request.error_body_cap;
    transfer->connect_limit = config.connect_limit;
    transfer->total_limit = request.total_limit ? request.total_limit : config.total_limit;
    transfer->stop = request.stop;

    transfer->easy = curl_easy_init();
    if (!transfer->easy) return HttpError{HttpErrorKind::transfer_failed};
    CURL* easy = transfer->easy;
    bool ok = true;
    // After the first failure the remaining options are skipped, and `ok` is checked once at the
    // end. The option call is variadic, so numbers must be passed as exactly `long` or
    // `curl_off_t`, hence the casts and the `L` suffixes.
    const auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK; };
    set(CURLOPT_CURLU, transfer->url);
    set(CURLOPT_PROTOCOLS_STR, config.allow_loopback_http ? "http,https" : "https");
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_PROXY, "");  // an empty proxy: the proxy variables of the environment are ignored
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    if (config.connect_limit) set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(config.connect_limit->count()));
    if (transfer->total_limit) set(CURLOPT_TIMEOUT_MS, static_cast<long>(transfer->total_limit->count()));
    if (config.idle_limit) set(CURLOPT_MAXAGE_CONN, static_cast<long>(config.idle_limit->count()));
    if (config.user_agent) set(CURLOPT_USERAGENT, config.user_agent->c_str());
    if (config.ca_file) {
      set(CURLOPT_CAINFO, config.ca_file->c_str());
      set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    for (const auto& route : config.connect_to) {
      curl_slist* longer = curl_slist_append(transfer->connect_to, route.c_str());
      if (longer == nullptr) return HttpError{HttpErrorKind::transfer_failed};
      transfer->connect_to = longer;
    }
    if (transfer->connect_to != nullptr) set(CURLOPT_CONNECT_TO, transfer->connect_to);
    set(CURLOPT_HTTPHEADER, transfer->header_list);
    if (request.method == HttpMethod::get) {
      set(CURLOPT_HTTPGET, 1L);
    } else {
      set(CURLOPT_POST, 1L);
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer->body.size()));
      set(CURLOPT_POSTFIELDS, transfer->body.data());
      // PATCH is a POST with another method name, so the body is sent the same way.
      if (request.method == HttpMethod::patch) set(CURLOPT_CUSTOMREQUEST, "PATCH");
      // libcurl silently sends a request again when a reused connection turns out to be dead;
      // a POST sent twice can create two drafts or two charges, so it gets a connection of its
      // own that is never used again.
      set(CURLOPT_FRESH_CONNECT, 1L);
      set(CURLOPT_FORBID_REUSE, 1L);
    }
    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_HEADERDATA, transfer.get());
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, transfer.get());
    set(CURLOPT_PRIVATE, transfer.get());
    if (!ok) return HttpError{HttpErrorKind::transfer_failed};
    return transfer;
  }
};

std::shared_ptr<HttpClient> HttpClient::create(HttpClientConfig config) {
  std::call_once(curl_ready_once, [] { curl_ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  if (!curl_ready) return nullptr;
  auto engine = std::make_shared<Engine>(std::move(config));
  engine->multi = curl_multi_init();
  if (!engine->multi) return nullptr;
  try {
    // The thread gets a raw pointer: a shared one would keep the engine alive forever, and the
    // destructor that stops the thread would never run. The multi handle must exist before this
    // point, since `run` uses it at once.
    engine->thread = std::thread([raw = engine.get()] {
      // Linux allows 15 characters in a thread name; this one has 12.
      pthread_setname_np(pthread_self(), "penwise-http");
      raw->run();
    });
  } catch (const std::system_error&) {
    // No thread was started, so the engine's destructor skips the join and just frees the multi
    // handle.
    return nullptr;
  }
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(engine)));
}

HttpClient::HttpClient(std::shared_ptr<Engine> engine) : engine_(std::move(engine)) {}

// Drops only this object's share of the engine; a `send` still waiting holds its own, so its
// request runs to the end.
HttpClient::~HttpClient() = default;

base::Task<HttpResult> HttpClient::send(HttpRequest request) {
  // Keeps the engine alive through the wait even if the client is destroyed. Declared before
  // `on_stop`, it also outlives that callback, which holds a raw pointer to it.
  auto engine = engine_;
  auto prepared = engine->prepare(request);
  // Checked before the stop token, so an invalid request reports `refused` even when it is already
  // cancelled.
  if (auto* failure = std::get_if<HttpError>(&prepared)) co_return std::move(*failure);
  if (request.stop.stop_requested()) co_return HttpError{HttpErrorKind::cancelled};
  auto transfer = std::move(std::get<0>(prepared));

  // The client's thread looks at every running request's token whenever it wakes.
  std::stop_callback on_stop(request.stop, [raw = engine.get()] { raw->wake(); });
  // A named initiation: g++ 12 destroys temporaries of a co_await expression twice.
  auto initiation = [engine, transfer = std::move(transfer)](auto handler) mutable {
    // `std::function` requires a copyable callable, while the handler can only be moved, so it is
    // held through a shared pointer.
    auto shared = std::make_shared<decltype(handler)>(std::move(handler));
    transfer->finish = [shared](HttpResult result) mutable {
      // Moved out, so the client's thread keeps no share of the waiting task once it is posted.
      auto owned = std::move(shared);
      // Looked up before `owned` is moved into the posted function.
      auto executor = asio::get_associated_executor(*owned);
      asio::post(executor, [owned = std::move(owned), result = std::move(result)]() mutable {
        std::move(*owned)(std::optional<HttpResult>(std::move(result)));
      });
    };
    // Comes after `finish` is set, because the client's thread may complete the transfer as soon
    // as it is queued.
    engine->submit(std::move(transfer));
  };
  std::optional<HttpResult> result =
      co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<HttpResult>)>(
          std::move(initiation), asio::use_awaitable);
  // Holds a value here, since `finish` wraps the result it is given in the optional.
  co_return std::move(*result);
}

}  // namespace penwise::platform
