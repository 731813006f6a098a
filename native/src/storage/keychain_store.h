#pragma once

// Secrets (API keys, session and refresh tokens) live only in the user's keyring. Files and replies
// hold a credential reference instead: the account name under which the secret is stored.

#include "base/result.h"

#include <optional>
#include <string>
#include <string_view>

namespace penwise {

inline constexpr std::string_view kKeychainAppIdInvalid = "Anahtarlık uygulama kimliği geçersiz.";
inline constexpr std::string_view kKeychainUnavailable =
    "Güvenli işletim sistemi anahtarlığı kullanılamıyor. Bağlantı kaydedilmedi.";
inline constexpr std::string_view kKeychainReadFailed =
    "API anahtarı açılamadı. İşletim sistemi anahtarlığını kontrol et veya yeni bir anahtarla güncelle.";

inline constexpr std::string_view kCredentialPrefix = "cred-";
inline constexpr std::string_view kSessionCredentialPrefix = "penwise-session-";
// The Blogger refresh token's fixed account in the Blogger service.
inline constexpr std::string_view kBloggerRefreshTokenRef = "cred-00000000000000000000000000000000";

// Where secrets are kept, one service per instance. Shared, used from the blocking pool; every
// operation refuses a malformed reference before the keyring is asked.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual Result<void> set_secret(std::string_view reference, std::string_view secret) = 0;
  // A missing item is an error here.
  virtual Result<std::string> get_secret(std::string_view reference) = 0;
  // A missing item is absent.
  virtual Result<std::optional<std::string>> find_secret(std::string_view reference) = 0;
  // A missing item counts as deleted.
  virtual Result<void> delete_secret(std::string_view reference) = 0;
};

// The credential store on the user's keyring for one service name; immutable, holds no lock.
class KeychainStore final : public CredentialStore {
 public:
  explicit KeychainStore(std::string service) : service_(std::move(service)) {}

  const std::string& service() const { return service_; }

  Result<void> set_secret(std::string_view reference, std::string_view secret) override;
  Result<std::string> get_secret(std::string_view reference) override;
  Result<std::optional<std::string>> find_secret(std::string_view reference) override;
  Result<void> delete_secret(std::string_view reference) override;

 private:
  const std::string service_;
};

// True when `text` is `prefix` followed by exactly 32 of 0-9 and a-f.
bool is_credential_ref(std::string_view text, std::string_view prefix);

// True for a "cred-" or a "penwise-session-" reference; the only accounts the keyring is asked for.
bool is_any_credential_ref(std::string_view text);

// A new reference: `prefix` ("cred-" or "penwise-session-") and the 32 hexadecimal digits of a
// random version-4 UUID.
std::string new_credential_ref(std::string_view prefix = kCredentialPrefix);

// The service name when it is 27 to 200 bytes of A-Z, a-z, 0-9, ".", "_" and "-" beginning with
// `identifier_prefix`, the application identifier up to and including the dot before its last label.
Result<std::string> check_keychain_app_id(std::string_view service_name, std::string_view identifier_prefix);

}  // namespace penwise
