/*
 * Sets up the state shared by the Blogger operations and carries out the status, cancel and
 * disconnect commands. Keyring calls and the browser opener run on the blocking pool, and a job
 * that cannot run becomes a failed Result, not an exception. The status only reads the keyring,
 * while the disconnect holds the operation gate as it deletes the token.
 */
#include "blogger/blogger.h"

#include "app/browser_opener.h"
#include "app/build_config.h"

#include <boost/json/object.hpp>

#include <algorithm>

namespace penwise {

std::optional<GoogleClient> build_google_client() {
  // Without an id there is no client at all, and a backend made from this result is then
  // unconfigured.
  if (build::kGoogleClientId.empty()) return std::nullopt;
  GoogleClient client{.id = std::string(build::kGoogleClientId), .secret = std::nullopt};
  // An empty secret stays nullopt, so users of the client can tell "no secret" from a value.
  if (!build::kGoogleClientSecret.empty()) client.secret = std::string(build::kGoogleClientSecret);
  return client;
}

BloggerServices build_blogger_services() {
  return BloggerServices{
      .origins = {.accounts = std::string(build::kGoogleAccountsOrigin),
                  .oauth = std::string(build::kGoogleOAuthOrigin),
                  .api = std::string(build::kGoogleApiOrigin)},
      .ca_file = std::nullopt,
      .opener = std::make_shared<platform::ProcessOpener>(),
      .timings = {},
  };
}

BloggerBackend new_blogger_backend(const std::string& profile_directory, std::shared_ptr<CredentialStore> credentials,
                                   std::optional<GoogleClient> google_client, BloggerServices services) {
  const bool configured = google_client.has_value();
  // The path gets exactly one added separator when needed: "/p" and "/p/" both give
  // "/p/blogger-transfers.json".
  return BloggerBackend{
      .transfers_path = (profile_directory.ends_with('/') ? profile_directory : profile_directory + "/") +
                        "blogger-transfers.json",
      .credentials = std::move(credentials),
      .connect_cancel = std::make_shared<BloggerCancelChannel>(std::monostate{}),
      .operation_gate = std::make_shared<base::Gate>(),
      .configured = configured,
      .google_client = std::move(google_client),
      .services = std::move(services),
  };
}

bool checked_token_text(std::string_view text) {
  // The range shuts out spaces, control characters and line breaks. Bytes from 0x80 up fail too,
  // whether char is signed (negative, below 0x21) or unsigned (above 0x7E).
  return !text.empty() && text.size() <= 4'096 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x21 && c <= 0x7E; });
}

base::Task<Result<void>> show_in_browser(base::Runtime& runtime, const BloggerBackend& blogger, std::string address) {
  try {
    auto opening = open_url_blocking(runtime, *blogger.services.opener, std::move(address));
    co_return co_await std::move(opening);
  } catch (...) {
    co_return fail(kBloggerFailed);
  }
}

base::Task<Result<std::optional<std::string>>> read_refresh_token(base::Runtime& runtime,
                                                                  const BloggerBackend& blogger) {
  // The job captures its own shared pointer to the store, so the store lives until the job ends
  // even if the backend value does not.
  return run_blocking_or(
      runtime, [credentials = blogger.credentials] { return credentials->find_secret(kBloggerRefreshTokenRef); },
      kBloggerReconnect);
}

base::Task<Result<void>> store_refresh_token(base::Runtime& runtime, const BloggerBackend& blogger,
                                             std::string token) {
  return run_blocking_or(
      runtime,
      [credentials = blogger.credentials, token = std::move(token)] {
        // The token was moved into the job, which therefore does not depend on the caller's
        // string.
        return credentials->set_secret(kBloggerRefreshTokenRef, token);
      },
      kBloggerReconnect);
}

base::Task<Result<boost::json::value>> blogger_status_value(base::Runtime& runtime, const BloggerBackend& blogger) {
  bool connected = false;
  if (blogger.configured) {
    auto reading = read_refresh_token(runtime, blogger);
    auto token = co_await std::move(reading);
    // Two layers are told apart here: a failed read ends the status with its sentence, while a
    // missing or malformed token only means "not connected".
    if (!token) co_return token.failure();
    connected = token->has_value() && checked_token_text(**token);
  }
  co_return boost::json::value(boost::json::object{{"configured", blogger.configured}, {"connected", connected}});
}

// The channel's value is always the same monostate; it is the new version made by set that wakes
// the waiting sign-in.
void send_blogger_cancel(const BloggerBackend& blogger) { blogger.connect_cancel->set(std::monostate{}); }

Result<boost::json::value> blogger_cancel_connect(const BloggerBackend& blogger) {
  send_blogger_cancel(blogger);
  return boost::json::value(nullptr);
}

base::Task<Result<boost::json::value>> blogger_status(base::Runtime& runtime, BloggerBackend blogger) {
  // The backend was taken by value, so the reference passed on stays valid in this coroutine's
  // frame until the awaited answer is there.
  auto answer = blogger_status_value(runtime, blogger);
  co_return co_await std::move(answer);
}

base::Task<Result<boost::json::value>> blogger_disconnect(base::Runtime& runtime, BloggerBackend blogger) {
  // The permit is a local of the coroutine and so is held across the await below, until the
  // deletion has been answered. A busy gate refuses at once.
  const auto permit = blogger.operation_gate->try_acquire();
  if (!permit) co_return fail(kBloggerBusy);
  auto removing = run_blocking_or(
      runtime, [credentials = blogger.credentials] { return credentials->delete_secret(kBloggerRefreshTokenRef); },
      kBloggerReconnect);
  auto removed = co_await std::move(removing);
  if (!removed) co_return removed.failure();
  co_return boost::json::value(nullptr);
}

}  // namespace penwise
