#pragma once

// The user's keyring through the Secret Service (libsecret): generic password items found by the
// two attributes "service" and "account", written, read and removed only in the user's default
// collection. Blocking; thread-safe.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace penwise::platform {

class KeychainEntry {
 public:
  enum class Status { ok, missing, failed };

  struct Password {
    Status status = Status::failed;
    std::string bytes;
  };

  // Connects to the Secret Service on first use (the connection is shared by the process).
  // None when the service cannot be reached.
  static std::optional<KeychainEntry> open(std::string service, std::string account);

  // Creates the item or replaces the password of the existing one.
  bool set_password(std::string_view password) const;
  // The password bytes exactly as stored; `missing` when no item exists.
  Password get_password() const;
  // `missing` when no item existed.
  Status delete_password() const;

 private:
  KeychainEntry(std::shared_ptr<void> connection, std::string service, std::string account)
      : connection_(std::move(connection)), service_(std::move(service)), account_(std::move(account)) {}

  std::shared_ptr<void> connection_;
  std::string service_;
  std::string account_;
};

}  // namespace penwise::platform
