/*
 * Serves HTTP/1.1 on a loopback port with blocking calls. One thread accepts, and each connection
 * gets its own thread that reads requests in a loop and writes the replies by hand, which lets a
 * script stall, break off or declare a wrong length. The handler is asked first, then the script
 * tables, and the request is recorded before its reply goes out. `Impl::mutex` guards tables,
 * records and counters, while `changed` wakes waiting tests and replies being held back. The
 * destructor sets `stopping`, shuts the sockets down to wake blocked calls, and joins the threads.
 */
#include "tests/fakes/fake_https_peer.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <stdexcept>

namespace penwise::testing {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// The sizes are compared first because `std::equal` reads as many characters of `b` as `a` has.
// The casts matter since `tolower` is undefined for negative values.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

std::string path_of(std::string_view target) { return std::string(target.substr(0, target.find('?'))); }

// These overloads let `serve_http` reach the TCP socket whether or not TLS lies on top.
tcp::socket& raw_socket(tcp::socket& socket) { return socket; }
tcp::socket& raw_socket(asio::ssl::stream<tcp::socket>& stream) { return stream.next_layer(); }

}  // namespace

// Returns one entry for each occurrence, in the order received, so a caller can tell a repeated
// header from a single one.
std::vector<std::string> RecordedRequest::header(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) values.push_back(value);
  }
  return values;
}

struct FakePeer::Impl {
  // Declared before the acceptor so that it outlives it. Nothing runs it, as the socket calls here
  // block.
  asio::io_context io;
  std::optional<asio::ssl::context> tls;
  tcp::acceptor acceptor{io};
  std::thread accept_thread;
  // Grows by one thread per connection; finished threads stay here until the destructor joins
  // them.
  std::vector<std::thread> connection_threads;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  bool stopping = false;
  std::size_t accepted = 0;
  std::map<std::size_t, int> live;  // connection number → descriptor, while it is open
  std::map<std::pair<std::string, std::string>, ScriptedReply> script;
  std::map<std::pair<std::string, std::string>, std::vector<ScriptedReply>> sequences;
  Handler handler;
  std::vector<RecordedRequest> requests;
  std::size_t dropped = 0;

  // Holds a reply back for `duration` while watching the connection: false when the peer is
  // being stopped or the client hung up meanwhile (counted in `dropped`).
  bool hold(std::chrono::milliseconds duration, int descriptor) {
    // Checks the connection between pauses of at most 20 ms, so a delay of 50 ms is spent in
    // pauses of about 20, 20 and 10 ms and a hang-up is noticed within about 20 ms.
    const auto until = std::chrono::steady_clock::now() + duration;
    for (;;) {
      // POLLRDHUP must be asked for to see the client close its sending side; POLLHUP and POLLERR
      // are reported unasked.
      pollfd watched{descriptor, POLLRDHUP, 0};
      if (::poll(&watched, 1, 0) > 0 && (watched.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
        std::lock_guard lock(mutex);
        ++dropped;
        changed.notify_all();
        return false;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return true;
      if (!pause(std::min(left, std::chrono::milliseconds(20)))) return false;
    }
  }

  // Sleeps for `duration`; false when the peer is being stopped.
  bool pause(std::chrono::milliseconds duration) {
    // Waits on `changed` rather than sleeping, so the destructor can cut the pause short. The
    // predicate keeps notifications about requests or connections from ending it early.
    std::unique_lock lock(mutex);
    return !changed.wait_for(lock, duration, [this] { return stopping; });
  }

  void forget(std::size_t connection) {
    std::lock_guard lock(mutex);
    live.erase(connection);
  }

  // Lingering for zero seconds makes `close` send a reset instead of an orderly end. The
  // connection is forgotten first because the system may reuse a closed descriptor's number, and
  // the destructor would then shut down a stranger's.
  void reset(tcp::socket& socket, std::size_t connection) {
    forget(connection);
    boost::system::error_code ignored;
    socket.set_option(asio::socket_base::linger(true, 0), ignored);
    socket.close(ignored);
  }

  void accept_loop(PeerTransport transport) {
    for (;;) {
      tcp::socket socket(io);
      boost::system::error_code error;
      acceptor.accept(socket, error);
      if (error) return;
      // `stopping` is checked and the descriptor registered under one lock: either the destructor
      // finds the connection in `live` and shuts it down, or this loop sees `stopping` and drops
      // it.
      std::lock_guard lock(mutex);
      if (stopping) return;
      const std::size_t number = ++accepted;
      live[number] = socket.native_handle();
      connection_threads.emplace_back([this, transport, number, socket = std::move(socket)]() mutable {
        serve(transport, std::move(socket), number);
      });
      changed.notify_all();
    }
  }

  void serve(PeerTransport transport, tcp::socket socket, std::size_t number) {
    boost::system::error_code error;
    // Reads and discards without ever answering, until the client leaves or the destructor shuts
    // the socket down.
    if (transport == PeerTransport::silent) {
      char sink[512];
      while (!error) socket.read_some(asio::buffer(sink), error);
    } else if (transport == PeerTransport::plain) {
      serve_http(socket, number);
    } else {
      asio::ssl::stream<tcp::socket> stream(std::move(socket), *tls);
      stream.handshake(asio::ssl::stream_base::server, error);
      // A failed handshake, as when the client rejects the certificate, leaves a counted
      // connection but no recorded request.
      if (!error) serve_http(stream, number);
      forget(number);
      stream.next_layer().close(error);
      return;
    }
    forget(number);
    socket.close(error);
  }

  // The scripted reply of a request: its exact target, then the next of its sequence, then its
  // path. The caller holds the lock.
  ScriptedReply scripted(const RecordedRequest& record) {
    const std::string path = path_of(record.target);
    // A target without a query equals its path, so a reply set by `on` for "/x" wins over a
    // sequence for "/x"; a request for "/x?a=1" gets the sequence.
    if (const auto exact = script.find({record.method, record.target}); exact != script.end()) return exact->second;
    if (auto sequence = sequences.find({record.method, path}); sequence != sequences.end()) {
      auto& replies = sequence->second;
      ScriptedReply next = replies.front();
      // The last reply stays and repeats: A, B answers A, B, B and so on. The list is therefore
      // never empty, which `front` relies on.
      if (replies.size() > 1) replies.erase(replies.begin());
      return next;
    }
    if (const auto found = script.find({record.method, path}); found != script.end()) return found->second;
    return ScriptedReply::text(404, "");
  }

  template <class Stream>
  void serve_http(Stream& stream, std::size_t number) {
    // Outlives the single request because a read may take in bytes of the next one, while each
    // message needs a fresh parser.
    boost::beast::flat_buffer buffer;
    boost::system::error_code error;
    for (;;) {
      http::request_parser<http::string_body> parser;
      // Raises Beast's default limit to 64 MiB. A larger body makes the read fail, and the
      // connection ends with neither an answer nor a record.
      parser.body_limit(64 * 1024 * 1024);
      http::read(stream, buffer, parser, error);
      if (error) return;
      const auto& request = parser.get();

      RecordedRequest record;
      record.method = std::string(request.method_string());
      record.target = std::string(request.target());
      for (const auto& field : request) record.headers.emplace_back(field.name_string(), field.value());
      record.body = request.body();
      record.connection = number;
      // Copied under the lock and called outside it, so a handler may use the peer's own locking
      // methods and a slow one does not hold up other connections.
      Handler ask;
      {
        std::lock_guard lock(mutex);
        ask = handler;
      }
      std::optional<ScriptedReply> chosen = ask ? ask(record) : std::nullopt;
      {
        std::lock_guard lock(mutex);
        if (!chosen) chosen = scripted(record);
        // Recorded after the handler, which thus does not see its own request in `requests`, but
        // before the reply, so a test that has its answer finds the request there.
        requests.push_back(std::move(record));
        changed.notify_all();
      }
      const ScriptedReply reply = std::move(*chosen);

      if (reply.close_without_answer) return;
      if (reply.delay.count() > 0 && !hold(reply.delay, raw_socket(stream).native_handle())) return;

      std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
      for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
      if (reply.chunked) {
        head += "Transfer-Encoding: chunked\r\n";
      } else {
        // A declared length replaces the true one: 10 for a body of 5 leaves the client waiting
        // for 5 more bytes.
        head += "Content-Length: " + std::to_string(reply.declared_length.value_or(reply.body.size())) + "\r\n";
      }
      head += "\r\n";

      if (reply.reset_after) {
        asio::write(stream, asio::buffer(head + reply.body.substr(0, *reply.reset_after)), error);
        // A reset throws away what the other side has not read yet: let the head arrive first.
        pause(std::chrono::milliseconds(200));
        reset(raw_socket(stream), number);
        return;
      }
      if (reply.chunked) {
        asio::write(stream, asio::buffer(head), error);
        // Each piece is preceded by its size in hexadecimal: a body of 10 with `chunk_size` 4 goes
        // out as 4, 4 and 2, then the closing 0. `chunk_size` must be positive, or `at` would not
        // advance.
        for (std::size_t at = 0; !error && at < reply.body.size(); at += reply.chunk_size) {
          const std::string piece = reply.body.substr(at, reply.chunk_size);
          char size[32];
          std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
          asio::write(stream, asio::buffer(size + piece + "\r\n"), error);
        }
        if (!error) asio::write(stream, asio::buffer(std::string("0\r\n\r\n")), error);
      } else {
        asio::write(stream, asio::buffer(head + reply.body), error);
      }
      if (error) return;
      // After a declared length the connection stays open until the client leaves, since closing
      // it would end the client's wait for missing bytes. No further request is served on it.
      if (reply.declared_length) {
        char sink[512];
        while (!error) stream.read_some(asio::buffer(sink), error);
        return;
      }
      if (!request.keep_alive()) return;
    }
  }
};

// The TLS context is complete before `start`, because the accept thread may use it at once.
FakePeer::FakePeer(const IssuedCertificate& certificate) : transport_(PeerTransport::tls), impl_(std::make_unique<Impl>()) {
  impl_->tls.emplace(asio::ssl::context::tls_server);
  impl_->tls->use_certificate_chain(asio::buffer(certificate.certificate_pem));
  impl_->tls->use_private_key(asio::buffer(certificate.key_pem), asio::ssl::context::pem);
  start();
}

FakePeer::FakePeer(PeerTransport transport) : transport_(transport), impl_(std::make_unique<Impl>()) {
  if (transport == PeerTransport::tls) throw std::invalid_argument("a TLS peer needs a certificate");
  start();
}

// Port 0 lets the system choose a free port, which is read back after `bind`. Listening begins
// before the thread starts, so a client may connect as soon as the constructor returns.
void FakePeer::start() {
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  port_ = impl_->acceptor.local_endpoint().port();
  impl_->accept_thread = std::thread([this] { impl_->accept_loop(transport_); });
}

FakePeer::~FakePeer() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
    for (const auto& [number, descriptor] : impl_->live) ::shutdown(descriptor, SHUT_RDWR);
    impl_->changed.notify_all();
  }
  // The accept thread goes first, as it alone adds to `connection_threads`. The lock is already
  // released because the connection threads need it to finish.
  impl_->accept_thread.join();
  for (auto& thread : impl_->connection_threads) thread.join();
}

// A silent peer is given as https too, so a client stalls in its handshake.
std::string FakePeer::url(std::string_view path) const {
  return std::string(transport_ == PeerTransport::plain ? "http" : "https") + "://127.0.0.1:" +
         std::to_string(port_) + std::string(path);
}

void FakePeer::on(std::string method, std::string path, ScriptedReply reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->script.insert_or_assign({std::move(method), std::move(path)}, std::move(reply));
}

void FakePeer::on_sequence(std::string method, std::string path, std::vector<ScriptedReply> replies) {
  if (replies.empty()) throw std::invalid_argument("a sequence needs a reply");
  std::lock_guard lock(impl_->mutex);
  impl_->sequences.insert_or_assign({std::move(method), std::move(path)}, std::move(replies));
}

// Applies from the next request on; one already being answered keeps the handler it copied.
void FakePeer::handle(Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->handler = std::move(handler);
}

std::vector<RecordedRequest> FakePeer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::size_t FakePeer::connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->accepted;
}

std::size_t FakePeer::dropped() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->dropped;
}

// `count` is the total since the peer started, not the number of new requests, so it returns at
// once if that many have already come.
bool FakePeer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->requests.size() >= count; });
}

bool FakePeer::wait_for_connections(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->accepted >= count; });
}

}  // namespace penwise::testing
