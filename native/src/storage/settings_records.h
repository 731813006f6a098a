#pragma once

// The records of the settings files ("settings.json" and "morvane-account.json"), the views the page
// receives, the managed connection of the maker account, and the rules every value passes: when a
// file is read, when the page sends a profile or a connection draft, and again over the whole record
// before it is written. Secrets never appear here: a record holds only the credential reference under
// which the keyring keeps the secret, and the views hold neither.
//
// Texts are UTF-8 as JSON delivers them; text limits count UTF-16 code units, the page's own unit.

#include "base/result.h"
#include "platform/json_record.h"

#include <boost/json/value.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace penwise {

inline constexpr std::string_view kSettingTextInvalid = "Ayar alanı geçersiz.";
inline constexpr std::string_view kSettingTextTooLong = "Ayar alanı geçersiz veya çok uzun.";
inline constexpr std::string_view kApiKeyTooLong = "API anahtarı geçersiz veya çok uzun.";
inline constexpr std::string_view kApiUrlInvalid =
    "API adresi HTTPS kullanmalı; yalnız yerel sunucularda HTTP kullanılabilir. Adreste kullanıcı bilgisi, sorgu "
    "veya parça bulunamaz.";
inline constexpr std::string_view kConnectionIdInvalid = "Bağlantı kimliği geçersiz.";
inline constexpr std::string_view kProviderInvalid = "API sağlayıcısı geçersiz.";
// Also the answer to every settings file that cannot be read, parsed or validated.
inline constexpr std::string_view kSettingsUnreadable =
    "Bağlantı ayarları okunamadı. Mevcut dosya korundu; ayarlar değiştirilmedi.";

inline constexpr std::size_t kMaxConnections = 20;
inline constexpr std::size_t kMaxSettingTextUnits = 80;
inline constexpr std::size_t kMaxConnectionIdBytes = 80;
inline constexpr std::size_t kMaxApiKeyUnits = 16'384;
inline constexpr std::size_t kMaxApiUrlUnits = 2'048;
inline constexpr std::size_t kMaxEmailBytes = 320;

// The connection that stands for the maker account; never stored, so no stored connection may use it.
inline constexpr std::string_view kAccountConnectionId = "penwise-account";
inline constexpr std::string_view kAccountConnectionName = "Morvane hesabı";

inline constexpr std::array<std::string_view, 6> kProviderIds = {"openai",  "anthropic", "openrouter",
                                                                 "xai",     "gateway",   "custom"};

struct Profile {
  std::string display_name;

  static constexpr auto json_fields() { return json::fields(json::field("displayName", &Profile::display_name)); }
  bool operator==(const Profile&) const = default;
};

struct StoredConnection {
  std::string id;
  std::string name;
  std::string provider;
  std::string base_url;
  std::string credential_ref;

  static constexpr auto json_fields() {
    return json::fields(json::field("id", &StoredConnection::id), json::field("name", &StoredConnection::name),
                        json::field("provider", &StoredConnection::provider),
                        json::field("baseUrl", &StoredConnection::base_url),
                        json::field("credentialRef", &StoredConnection::credential_ref));
  }
  bool operator==(const StoredConnection&) const = default;
};

// The whole content of "settings.json". The default record stands for a missing file.
struct StoredSettings {
  std::uint8_t version = 1;
  Profile profile;
  std::vector<StoredConnection> connections;

  static constexpr auto json_fields() {
    return json::fields(json::field("version", &StoredSettings::version),
                        json::field("profile", &StoredSettings::profile),
                        json::field("connections", &StoredSettings::connections));
  }
  bool operator==(const StoredSettings&) const = default;
};

// The whole content of "morvane-account.json"; its keys are snake_case, unlike those of the settings.
struct Account {
  std::string email;
  std::int64_t expires_at = 0;  // end of the maker session, whole seconds since 1970 UTC
  std::string credential_ref;   // "penwise-session-" reference of the session token

  static constexpr auto json_fields() {
    return json::fields(json::field("email", &Account::email), json::field("expires_at", &Account::expires_at),
                        json::field("credential_ref", &Account::credential_ref));
  }
  bool operator==(const Account&) const = default;
};

struct ConnectionSummary {
  std::string id;
  std::string name;
  std::string provider;
  std::string base_url;
  bool has_key = true;

  bool operator==(const ConnectionSummary&) const = default;
};

struct AccountSummary {
  std::string email;
  std::int64_t expires_at = 0;

  bool operator==(const AccountSummary&) const = default;
};

// What the settings and account commands hand to the page.
struct SettingsView {
  int version = 1;
  Profile profile;
  // The managed connection first while the maker session is active, then the stored ones in order.
  std::vector<ConnectionSummary> connections;
  // A readable account record, also after its session expired.
  std::optional<AccountSummary> account;

  bool operator==(const SettingsView&) const = default;
};

// The rule for `displayName` (empty allowed) and a connection `name` (empty refused): the trimmed
// text. A value that is not a string (a missing key reads as null) is "Ayar alanı geçersiz.".
Result<std::string> validate_setting_text(const boost::json::value& value, bool allow_empty);

// The trimmed key, possibly empty; the length and control-character checks look at the key as given.
Result<std::string> validate_api_key(std::string_view key);

// The normalised base address: the WHATWG serialisation without trailing "/"; https, or http on a
// loopback host; no user information, query or fragment.
Result<std::string> validate_api_url(std::string_view address);

bool is_valid_email(std::string_view text);

// 1 to 80 bytes, each an ASCII letter, digit or "-".
bool is_valid_connection_id(std::string_view id);

bool is_provider_id(std::string_view text);

// The record with trimmed names and normalised addresses, or the sentence of the first failing check.
Result<StoredSettings> validate_settings(const StoredSettings& settings);

// The managed connection: `service_base_address` (an https origin) followed by "/v1".
ConnectionSummary account_connection(std::string_view service_base_address);

// The position of the first connection whose id is `id`, byte for byte.
std::optional<std::size_t> find_connection(const std::vector<StoredConnection>& connections, std::string_view id);

// True when the connection keeps this provider and this normalised base address.
bool same_endpoint(const StoredConnection& connection, std::string_view provider, std::string_view base_url);

// One summary per stored connection, in order; the credential references stay behind.
std::vector<ConnectionSummary> connection_summaries(const std::vector<StoredConnection>& connections);

// The view as the page receives it; `account` is left out when absent, never written as null.
boost::json::value to_json(const SettingsView& view);

}  // namespace penwise
