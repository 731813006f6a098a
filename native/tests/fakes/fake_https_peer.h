#pragma once

// A stand-in for an outside HTTPS service: listens on 127.0.0.1 on a free port, answers scripted
// replies by method and path (or path and query, or in a sequence, or from a callback), records
// what it was sent, and can misbehave on purpose (delays, lying Content-Length, endless chunked
// bodies, resets mid-body, silence).

#include "tests/fakes/test_authority.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace penwise::testing {

using PeerHeaders = std::vector<std::pair<std::string, std::string>>;

struct ScriptedReply {
  int status = 200;
  PeerHeaders headers;
  std::string body;
  std::chrono::milliseconds delay{0};  // before the head is sent
  // Sends the body with chunked framing, in pieces of `chunk_size` bytes.
  bool chunked = false;
  std::size_t chunk_size = 4096;
  // Announces this Content-Length, sends `body` and then keeps the connection open, silent.
  std::optional<std::size_t> declared_length;
  // Sends the head and this many bytes of the body, then resets the connection.
  std::optional<std::size_t> reset_after;
  // Reads the request, then closes the connection without a word.
  bool close_without_answer = false;

  static ScriptedReply text(int status, std::string body) {
    ScriptedReply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
  }
};

struct RecordedRequest {
  std::string method;
  std::string target;
  PeerHeaders headers;
  std::string body;
  std::size_t connection = 0;  // 1 for the first connection the peer accepted, and so on

  // The values of every header with this name (case-insensitive), in order.
  std::vector<std::string> header(std::string_view name) const;
};

enum class PeerTransport {
  tls,
  plain,   // HTTP without TLS
  silent,  // accepts TCP connections and never says a word, not even a TLS handshake
};

class FakePeer {
 public:
  explicit FakePeer(const IssuedCertificate& certificate);  // TLS
  explicit FakePeer(PeerTransport transport);                // plain or silent
  ~FakePeer();
  FakePeer(const FakePeer&) = delete;
  FakePeer& operator=(const FakePeer&) = delete;

  std::uint16_t port() const { return port_; }
  // "https://127.0.0.1:<port>" followed by `path` ("http://" for a plain peer).
  std::string url(std::string_view path) const;

  // Answers every later request with this method and path (the target without its query), or,
  // when `path` holds a "?", with this exact target. Unscripted requests get 404 with an empty body.
  void on(std::string method, std::string path, ScriptedReply reply);
  // Answers the next requests with this method and path with `replies` in turn; the last one is
  // repeated once the others are used up.
  void on_sequence(std::string method, std::string path, std::vector<ScriptedReply> replies);
  // Asked about every request before the rules above (outside the peer's lock, so it may look at
  // the peer); a reply it gives is sent, none leaves the request to the rules.
  using Handler = std::function<std::optional<ScriptedReply>(const RecordedRequest&)>;
  void handle(Handler handler);

  std::vector<RecordedRequest> requests() const;
  std::size_t connections() const;
  // How many clients hung up while a delayed reply was held back for them.
  std::size_t dropped() const;
  // Waits until at least `count` requests were read; false after `timeout`.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;
  // Waits until at least `count` connections were accepted; false after `timeout`.
  bool wait_for_connections(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  struct Impl;
  void start();

  PeerTransport transport_;
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
};

}  // namespace penwise::testing
