#pragma once

// What every Blogger operation shares: the transfer record's path, the credential store of the
// Blogger keyring service, the cancel channel of a Google sign-in, the one-operation gate, the
// Google sign-in client of the build when it carries one, and the outside services the operations
// talk to. Also the three commands that need nothing more: the status, the cancel signal and the
// disconnect.

#include "base/gate.h"
#include "base/result.h"
#include "base/runtime.h"
#include "base/signal.h"
#include "platform/opener.h"
#include "storage/keychain_store.h"

#include <boost/json/value.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace penwise {

inline constexpr std::string_view kBloggerBusy = "Blogger’da başka bir işlem sürüyor.";
inline constexpr std::string_view kBloggerReconnect = "Google hesabının bağlantısını kesip yeniden bağla.";
inline constexpr std::string_view kBloggerUnconfigured = "Blogger bağlantısı bu pakette yapılandırılmadı.";
inline constexpr std::string_view kBloggerFailed = "Blogger işlemi tamamlanamadı.";

struct GoogleClient {
  std::string id;
  std::optional<std::string> secret;
};

// Where the sign-in and the Blogger requests go: https origins without a trailing "/", to which the
// fixed paths are appended.
struct GoogleOrigins {
  std::string accounts;  // the authorisation page
  std::string oauth;     // the token endpoint
  std::string api;       // the Blogger API
};

struct BloggerTimings {
  std::chrono::milliseconds connect_limit{8'000};
  std::chrono::milliseconds request_limit{18'000};
  // The whole wait for the browser's redirect and the code exchange.
  std::chrono::milliseconds sign_in_wait{150'000};
  // For one loopback connection's request head, and for the reply to it.
  std::chrono::milliseconds callback_head{1'100};
  std::chrono::milliseconds callback_reply{500};
};

// The outside world of the operations; tests point it at their own peers, browser and clock.
struct BloggerServices {
  GoogleOrigins origins;
  // Trust anchors in place of the system's; never set in the shipped program.
  std::optional<std::filesystem::path> ca_file;
  std::shared_ptr<platform::Opener> opener;
  BloggerTimings timings;
};

// A channel that carries only its version: every send is a new value and wakes every receiver
// waiting for a version other than the one it saw when it subscribed.
using BloggerCancelChannel = base::Watch<std::monostate>;

struct BloggerBackend {
  std::string transfers_path;  // "blogger-transfers.json" in the profile directory
  std::shared_ptr<CredentialStore> credentials;
  std::shared_ptr<BloggerCancelChannel> connect_cancel;
  // Taken only with an immediate try, never waited for.
  std::shared_ptr<base::Gate> operation_gate;
  // True exactly when the build carries a Google sign-in client.
  bool configured = false;
  std::optional<GoogleClient> google_client;
  BloggerServices services;
};

// The build's Google sign-in client; none when its id is empty.
std::optional<GoogleClient> build_google_client();

// Google's published hosts as the build names them, the desktop's opener and the fixed limits.
BloggerServices build_blogger_services();

// Reads no file and touches no keyring entry.
BloggerBackend new_blogger_backend(const std::string& profile_directory, std::shared_ptr<CredentialStore> credentials,
                                   std::optional<GoogleClient> google_client,
                                   BloggerServices services = build_blogger_services());

// A token, an authorisation code or an access token: 1 to 4,096 bytes of 0x21 to 0x7E.
bool checked_token_text(std::string_view text);

// Runs `job` (which answers a Result) on the blocking pool; a job that cannot be run to its end
// answers `failure`.
template <class Job>
auto run_blocking_or(base::Runtime& runtime, Job job, std::string_view failure)
    -> base::Task<std::invoke_result_t<Job&>> {
  using Answer = std::invoke_result_t<Job&>;
  try {
    auto task = runtime.run_blocking(std::move(job));
    co_return co_await std::move(task);
  } catch (...) {
    co_return Answer(fail(failure));
  }
}

// Opens an https address in the user's browser through the opener, on the blocking pool: the
// opener's sentence when it fails, "Blogger işlemi tamamlanamadı." when the job cannot run.
base::Task<Result<void>> show_in_browser(base::Runtime& runtime, const BloggerBackend& blogger, std::string address);

// The stored refresh token, or none when there is no entry.
base::Task<Result<std::optional<std::string>>> read_refresh_token(base::Runtime& runtime,
                                                                  const BloggerBackend& blogger);
// Replaces any earlier token.
base::Task<Result<void>> store_refresh_token(base::Runtime& runtime, const BloggerBackend& blogger,
                                             std::string token);

// {"configured", "connected"}: connected when a stored token passes the token text rule. Without a
// sign-in client the keyring is not asked.
base::Task<Result<boost::json::value>> blogger_status_value(base::Runtime& runtime, const BloggerBackend& blogger);

// The Blogger cancel signal: ends a Google sign-in that waits for the browser; without one it has
// no effect. Never fails, never blocks.
void send_blogger_cancel(const BloggerBackend& blogger);

// The commands, after the window guard.
// `blogger_cancel_connect`, answered at once: the cancel signal; null.
Result<boost::json::value> blogger_cancel_connect(const BloggerBackend& blogger);
// `blogger_status`: never takes the operation gate.
base::Task<Result<boost::json::value>> blogger_status(base::Runtime& runtime, BloggerBackend blogger);
// `blogger_disconnect`: removes the refresh token; the transfer record stays. Null.
base::Task<Result<boost::json::value>> blogger_disconnect(base::Runtime& runtime, BloggerBackend blogger);

}  // namespace penwise
