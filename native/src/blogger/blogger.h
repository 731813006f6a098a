#pragma once

// What every Blogger operation shares: the transfer record's path, the credential store of the
// Blogger keyring service, the cancel channel of a Google sign-in, the one-operation gate and the
// Google sign-in client of the build, when it carries one.

#include "base/gate.h"
#include "base/result.h"
#include "base/signal.h"
#include "storage/keychain_store.h"

#include <boost/json/value.hpp>

#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace penwise {

struct GoogleClient {
  std::string id;
  std::optional<std::string> secret;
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
};

// The build's Google sign-in client; none when its id is empty.
std::optional<GoogleClient> build_google_client();

// Reads no file and touches no keyring entry.
BloggerBackend new_blogger_backend(const std::string& profile_directory, std::shared_ptr<CredentialStore> credentials,
                                   std::optional<GoogleClient> google_client);

// The Blogger cancel signal: ends a Google sign-in that waits for the browser; without one it has
// no effect. Never fails, never blocks.
void send_blogger_cancel(const BloggerBackend& blogger);

// The command answered at once: the cancel signal; null.
Result<boost::json::value> blogger_cancel_connect(const BloggerBackend& blogger);

}  // namespace penwise
