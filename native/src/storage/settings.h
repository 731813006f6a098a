#pragma once

// The settings store: the user's profile and AI connections in "settings.json", the bytes that file
// had before the last save in "settings.json.previous", and the maker-account record in
// "morvane-account.json", all in the profile directory; and the operations of the settings,
// connection and account commands on it.
//
// One process per profile: the store holds an exclusive lock on "settings.lock" for the life of the
// process. Every load compares "settings.json" with the digest of the bytes last read or written, and
// every save compares both files with what its snapshot read before it writes anything; a failed read
// and any failure in the middle of a save block the store, so nothing more is written to the settings
// files until the program restarts. API keys that no settings file names any more are removed from
// the keyring after each save.
//
// The store has no lock of its own: it lives in a `SharedSettingsStore`, and every operation below
// that takes a `SettingsStore&` runs on the blocking pool while its caller holds that mutex, keyring
// calls included. A save is always `load_settings_snapshot` then `commit_settings` under one hold.

#include "app/build_config.h"
#include "base/guarded.h"
#include "base/result.h"
#include "platform/crypto.h"
#include "platform/fs.h"
#include "storage/keychain_store.h"
#include "storage/settings_records.h"

#include <boost/json/value.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>

namespace penwise {

inline constexpr std::string_view kSettingsInUse = "Bu ayar profili başka bir süreçte açık.";
inline constexpr std::string_view kSettingsNotSaved = "Bağlantı ayarları kaydedilemedi. Mevcut kayıtlar korundu.";
// The answer of every job whose holder of the settings mutex failed while holding it.
inline constexpr std::string_view kSettingsStoreBroken = "AI işlemi tamamlanamadı. Bağlantı ayarlarını kontrol edin.";

inline constexpr std::string_view kProfileInvalid = "Profil geçersiz.";
inline constexpr std::string_view kConnectionInvalid = "Bağlantı geçersiz.";
inline constexpr std::string_view kConnectionManaged = "Bu bağlantı Morvane oturumundan yönetilir.";
inline constexpr std::string_view kApiKeyInvalid = "API anahtarı geçersiz.";
inline constexpr std::string_view kEndpointNeedsKey =
    "Sağlayıcı veya API adresini değiştirirken anahtarı yeniden gir. Kayıtlı anahtar başka bir adrese aktarılmaz.";
inline constexpr std::string_view kConnectionToEditMissing = "Düzenlenecek bağlantı bulunamadı.";
inline constexpr std::string_view kTooManyConnections = "En fazla 20 API bağlantısı eklenebilir.";
inline constexpr std::string_view kApiKeyRequired = "Bu bağlantı için API anahtarı gir.";
inline constexpr std::string_view kConnectionNotFound = "API bağlantısı bulunamadı.";
inline constexpr std::string_view kSessionExpired =
    "Morvane oturumu sona erdi. Profil ve ayarlar’dan yeniden giriş yap.";
inline constexpr std::string_view kSessionTokenUnreadable =
    "Morvane oturumu işletim sistemi anahtarlığından okunamadı.";

inline constexpr std::uint64_t kMaxSettingsFileBytes = 1'500'000;
inline constexpr std::uint64_t kMaxAccountFileBytes = 2'048;

// The wall clock in whole seconds since 1970-01-01 00:00 UTC.
using WallClock = std::function<std::int64_t()>;
std::int64_t wall_clock_seconds();

// What the shipped program takes from the build and tests set themselves.
struct SettingsStoreOptions {
  // Origin of the maker's web service; the managed connection's address is this followed by "/v1".
  std::string service_base_address = std::string(build::kServiceBaseAddress);
  WallClock now = wall_clock_seconds;
};

struct SettingsStore {
  std::string settings_path;  // "settings.json"
  std::string previous_path;  // "settings.json.previous"
  std::string account_path;   // "morvane-account.json"
  std::shared_ptr<CredentialStore> credentials;
  // References whose keyring delete failed; retried by the next successful save of this run.
  std::set<std::string, std::less<>> pending_deletions;
  // "settings.lock", held open and locked for the life of the process.
  platform::UniqueFd lock_file;
  bool loaded = false;
  // Set by a failed read or a failed save; nothing resets it.
  bool blocked = false;
  // SHA-256 of the bytes of "settings.json" last read or written; none while nothing was read yet
  // or when the last load found the file missing.
  std::optional<platform::Sha256> digest;
  std::string service_base_address;
  WallClock now;
};

using SharedSettingsStore = base::Guarded<SettingsStore>;

// Runs `operation` (SettingsStore& -> Result<T>) under the store's mutex. A mutex that an earlier
// holder left broken answers "AI işlemi tamamlanamadı. Bağlantı ayarlarını kontrol edin." without
// touching the store. Blocking: run on the blocking pool.
template <class Operation>
auto with_settings_store(SharedSettingsStore& shared, Operation&& operation)
    -> std::invoke_result_t<Operation&, SettingsStore&> {
  auto locked = shared.lock();
  if (!locked) return fail(kSettingsStoreBroken);
  return operation(**locked);
}

struct LoadedSettings {
  StoredSettings settings;
  std::optional<std::string> raw;  // the bytes of "settings.json"; none while it does not exist
};

// What a save compares the files with before it writes.
struct SettingsSnapshot {
  StoredSettings current;
  std::optional<std::string> current_raw;
  std::optional<StoredSettings> previous;
  std::optional<std::string> previous_raw;
};

// Creates `directory` (0700) and takes "settings.lock" in it; reads no settings file yet.
Result<SettingsStore> open_settings_store(const std::string& directory, std::shared_ptr<CredentialStore> credentials,
                                          SettingsStoreOptions options = {});

// The current settings: the defaults while "settings.json" has never existed in this run.
Result<LoadedSettings> load_settings(SettingsStore& store);

// The current settings with the raw bytes of both settings files, for one save.
Result<SettingsSnapshot> load_settings_snapshot(SettingsStore& store);

// Validates and writes `settings`, keeping the replaced bytes in "settings.json.previous", then
// deletes keyring entries that neither file names any more. Answers the view of the new settings.
Result<SettingsView> commit_settings(SettingsStore& store, const StoredSettings& settings, SettingsSnapshot snapshot);

// A settings file's bytes as a validated, normalised record.
Result<StoredSettings> parse_stored_settings(std::string_view bytes);

// A settings file of at most 1,500,000 bytes; absent when nothing is at `path`.
Result<std::optional<std::string>> read_settings_file(const std::string& path);

// Replaces a settings file atomically. On failure after the rename the file may hold the new bytes.
Result<void> write_settings_file(const std::string& path, std::string_view bytes);

// The credential references named by the two settings files now on disk.
Result<std::set<std::string, std::less<>>> referenced_credentials(const SettingsStore& store);

// Deletes the keyring entry of `reference` unless a settings file names it; a failed delete is kept
// for the next save.
void delete_secret_if_unused(SettingsStore& store, std::string_view reference);

// A connection with its secret, for one request; never written anywhere.
struct ResolvedConnection {
  std::string id;
  std::string name;
  std::string provider;
  std::string base_url;
  std::string secret;  // the trimmed API key, or the session token of the managed connection
};

// The session-token form: the maker's 8-byte prefix, then 43 of A-Z, a-z, 0-9, "-" and "_".
bool is_session_token(std::string_view token);

// The view of the stored settings with the account attached.
Result<SettingsView> settings_view(SettingsStore& store);

// `view` with the account record of the store's account file: the managed connection first while
// the session is active, and `account` while a readable record exists. An unreadable file is left out.
SettingsView attach_account(SettingsView view, const SettingsStore& store);

// Saves the `displayName` of `profile`, a JSON object.
Result<SettingsView> update_profile(SettingsStore& store, const boost::json::value& profile);

// Adds a connection (draft without `id`) or edits one. A new API key goes to the keyring under a new
// reference, read back, before any file names it; a stored key never follows a connection to
// another provider or address.
Result<SettingsView> upsert_connection(SettingsStore& store, const boost::json::value& draft);

// Removes every stored connection with `id`; an id that none has is no error.
Result<SettingsView> delete_connection(SettingsStore& store, std::string_view id);

// The connection `id` with its secret from the keyring; the managed id gives the maker session.
Result<ResolvedConnection> resolve_connection(SettingsStore& store, std::string_view id);

// The account record at `path`; none when the file does not exist.
Result<std::optional<Account>> load_account_record(const std::string& path);

// True while a readable account record's session has not expired. Never fails.
bool has_active_account(const SettingsStore& store);

// The session token of an active account; none without one, or when the keyring holds no token of
// the session-token form.
Result<std::optional<std::string>> read_session_token(SettingsStore& store);

// The session token under `reference`, which must exist and have the session-token form.
Result<std::string> fetch_session_token(CredentialStore& credentials, std::string_view reference);

// Removes the account file, then the session's keyring entry; answers the view.
Result<SettingsView> forget_account(SettingsStore& store);

}  // namespace penwise
