#pragma once

// The back-end state of the help assistant and the reference lookup: their one HTTPS client and a
// registry of the running requests by kind and request id, so that each can be cancelled by id,
// a cancel that arrives before its request is remembered, a kind's limit is kept, and the close
// protocol can stop everything at once. Also the one exchange both services use, the envelope of
// their answers and the text tests they share.

#include "base/guarded.h"
#include "base/result.h"
#include "base/runtime.h"
#include "base/signal.h"
#include "platform/http_client.h"
#include "platform/opener.h"

#include <boost/json/value.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace penwise {

enum class HelpRequestKind { help = 0, reference = 1 };

inline constexpr std::size_t kRecentlyCancelledCapacity = 32;

// The kind's sentences for a request that cannot start.
std::string_view cannot_connect_text(HelpRequestKind kind);
std::string_view busy_text(HelpRequestKind kind);
std::string_view cancelled_text(HelpRequestKind kind);
std::string_view deadline_text(HelpRequestKind kind);
std::string_view rate_limited_text(HelpRequestKind kind);
// The kind's sentence for any other status outside 200-299, with the status number.
std::string unavailable_text(HelpRequestKind kind, int status);
std::string_view invalid_reply_text(HelpRequestKind kind);
// Requests of the kind that may run at once: help 1, reference 3.
std::size_t running_limit(HelpRequestKind kind);

// The largest reply body either service may send.
inline constexpr std::size_t kHelpReplyCap = 65'536;

// 1 to 100 of A-Z, a-z, 0-9, "-" and "_".
bool is_help_request_id(std::string_view id);

struct HelpRequestKey {
  HelpRequestKind kind;
  std::string id;
  bool operator==(const HelpRequestKey&) const = default;
};

// Seeded randomly once per process.
struct HelpRequestKeyHash {
  std::size_t operator()(const HelpRequestKey& key) const;
};

// A request's cancel signal: false at start, true once cancelled.
using HelpCancelSignal = base::Watch<bool>;

struct HelpRegistry {
  bool closing = false;
  std::uint64_t close_epoch = 0;
  // Cancels that found no running request, oldest first; at most 32.
  std::deque<HelpRequestKey> recently_cancelled;
  std::unordered_map<HelpRequestKey, std::shared_ptr<HelpCancelSignal>, HelpRequestKeyHash> active;
};

using SharedHelpRegistry = base::Guarded<HelpRegistry>;

struct HelpTimings {
  std::chrono::milliseconds connect_limit{8'000};
  // One whole exchange, from sending until the last byte of the reply.
  std::chrono::milliseconds help_deadline{90'000};
  std::chrono::milliseconds reference_deadline{12'000};
};

// The outside world of the two services; tests point it at their own peers and browser.
struct HelpServices {
  // https origins without a trailing "/": the maker's help service and the two wikis.
  std::string help_base;
  std::string dictionary_base;
  std::string encyclopedia_base;
  // The page of the wiki texts' licence.
  std::string license_address;
  // Trust anchors in place of the system's; never set in the shipped program.
  std::optional<std::filesystem::path> ca_file;
  std::shared_ptr<platform::Opener> opener;
  HelpTimings timings;
};

// The addresses the build names, the desktop's opener and the fixed limits.
HelpServices build_help_services();

struct HelpBackend {
  // Null when it could not be built; every request then answers its kind's cannot-connect text.
  std::shared_ptr<platform::HttpClient> client;
  std::shared_ptr<SharedHelpRegistry> registry;
  HelpServices services;
};

// The help client: system TLS, no redirects, retries or proxy, the connect limit, and the
// User-Agent "Penwise/<version> (<the maker's web site>)". Never fails.
HelpBackend new_help_backend(HelpServices services = build_help_services());

// A running request; ending it removes the request from the registry.
class HelpRequestGuard {
 public:
  HelpRequestGuard(std::shared_ptr<SharedHelpRegistry> registry, HelpRequestKind kind, std::string id,
                   std::shared_ptr<HelpCancelSignal> cancel)
      : registry_(std::move(registry)), kind_(kind), id_(std::move(id)), cancel_(std::move(cancel)) {}
  HelpRequestGuard(HelpRequestGuard&&) noexcept = default;
  HelpRequestGuard& operator=(HelpRequestGuard&&) = delete;
  ~HelpRequestGuard();

  HelpRequestKind kind() const { return kind_; }
  const std::string& id() const { return id_; }
  const HelpCancelSignal& cancel_signal() const { return *cancel_; }
  std::shared_ptr<const HelpCancelSignal> shared_cancel_signal() const { return cancel_; }

 private:
  std::shared_ptr<SharedHelpRegistry> registry_;
  HelpRequestKind kind_;
  std::string id_;
  std::shared_ptr<HelpCancelSignal> cancel_;
};

Result<std::shared_ptr<platform::HttpClient>> help_client(const HelpBackend& help, HelpRequestKind kind);

// Refused while closing, when a cancel for this kind and id is waiting (which it consumes), when
// the same request runs, or at the kind's limit.
Result<HelpRequestGuard> register_help_request(const HelpBackend& help, HelpRequestKind kind, std::string id);

// Cancels the running request, or remembers the id for a request that starts later; an ill-formed
// id is ignored. Never fails.
void cancel_help_request(const HelpBackend& help, HelpRequestKind kind, std::string_view id);

void release_help_request(SharedHelpRegistry& registry, HelpRequestKind kind, const std::string& id);

// The close protocol's hooks: begin marks the registry closing for `epoch` and cancels every
// running request; end clears the mark only when it carries `epoch`.
void begin_help_closing(const HelpBackend& help, std::uint64_t epoch);
void end_help_closing(const HelpBackend& help, std::uint64_t epoch);

// A character below U+0020 or U+007F; with `allow_line_breaks`, TAB, LF and CR do not count.
bool has_control_characters(std::string_view text, bool allow_line_breaks);

// Not blank once trimmed of Unicode white space, at most `limit` UTF-16 code units, and no control
// character (TAB, LF and CR allowed when asked).
bool valid_text(std::string_view text, std::size_t limit, bool allow_line_breaks);

// No Content-Type, "application/json" or "application/<name>+json"; parameters are ignored.
bool is_json_content_type(const platform::HttpHeaders& headers);

// The JSON body of a reply, or the kind's sentence for its failure, its status, its content type
// or a body that is not JSON.
Result<boost::json::value> read_help_reply(HelpRequestKind kind, const platform::HttpResult& sent);

// Registers the request, sends it and reads its JSON reply within the kind's deadline, the cap and
// the content-type rule; a cancel before, during or right after the exchange answers the kind's
// cancelled text. The request leaves the registry on every way out.
base::Task<Result<boost::json::value>> send_help_request(HelpBackend help, HelpRequestKind kind, std::string id,
                                                         platform::HttpRequest request);

// {"ok": true, "value": …} or {"ok": false, "error": {"message": …}}.
boost::json::value envelope_help_result(const Result<boost::json::value>& result);

// The commands answered at once: the cancel; null.
Result<boost::json::value> cancel_help(const HelpBackend& help, std::string_view id);
Result<boost::json::value> cancel_reference(const HelpBackend& help, std::string_view id);

}  // namespace penwise
