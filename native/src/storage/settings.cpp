/*
 * Serves the settings, connection and account commands from files that hold no secrets and a
 * keyring that does. A change checks its JSON input, takes a snapshot, edits a copy of the current
 * settings and passes both to `commit_settings`, which rotates the two settings files and then
 * sweeps the keyring. `SettingsStore` carries the state the calls share: the digest that ties a
 * load to the last read or write, the `blocked` flag that ends saving, and the deletions to retry.
 * Files name a secret by reference, so a key is stored before a file names it and removed after
 * none does. Account-record failures do not block the store.
 */
#include "storage/settings.h"

#include "platform/json_record.h"
#include "storage/file_store.h"

#include <boost/json/object.hpp>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace penwise {

// Ties the prefix to the total length below: 51 bytes less this 8 leaves 43 for the random-looking
// part that `is_session_token` checks. A prefix of another length would shift that split without
// any other error.
static_assert(build::kSessionTokenPrefix.size() == 8, "session tokens carry an 8-byte prefix");

namespace {

// The whole token, prefix included.
constexpr std::size_t kSessionTokenBytes = 51;

// The directory of a path that `path_in` made.
std::string parent_directory(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  // The root keeps its slash: "/a.json" gives "/", while "/home/u/a.json" gives "/home/u". The
  // path must contain a slash, because `npos` is not handled.
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A missing member reads as null.
const boost::json::value& member(const boost::json::object& object, std::string_view key) {
  // Static, because the function returns a reference that must outlive the call.
  static const boost::json::value null;
  const boost::json::value* found = object.if_contains(key);
  return found != nullptr ? *found : null;
}

std::string_view text_of(const boost::json::string& text) { return {text.data(), text.size()}; }

// A settings-directory file of at most `limit` bytes, with the store's read sentence for every refusal.
Result<std::optional<std::string>> read_limited(const std::string& path, std::uint64_t limit) {
  // Too long, unreadable and failing reads become one sentence here; a missing file is a success
  // with an empty optional, which callers must tell apart from a failure.
  auto bytes = read_optional(path, limit);
  if (!bytes) return fail(kSettingsUnreadable);
  return std::move(bytes).value();
}

// A missing file adds nothing. One that cannot be read or parsed is a failure rather than an empty
// set, since its keys would otherwise look unused and be deleted.
Result<void> add_references(const std::string& path, std::set<std::string, std::less<>>& references) {
  auto bytes = read_settings_file(path);
  if (!bytes) return bytes.failure();
  if (!*bytes) return {};
  auto settings = parse_stored_settings(**bytes);
  if (!settings) return settings.failure();
  for (const StoredConnection& c : settings->connections) references.insert(c.credential_ref);
  return {};
}

// Both absent, or both present with the same bytes.
bool same_content(const std::optional<std::string>& a, const std::optional<std::string>& b) { return a == b; }

// Reads `path` and compares it with what the snapshot saw; any failure or difference blocks the store.
Result<void> expect_unchanged(SettingsStore& store, const std::string& path, const std::optional<std::string>& seen) {
  // Compares whole contents, not digests or times, so a file that was absent in the snapshot must
  // still be absent and an empty file does not count as absent.
  auto now = read_settings_file(path);
  if (!now) {
    store.blocked = true;
    return now.failure();
  }
  if (!same_content(*now, seen)) {
    store.blocked = true;
    return fail(kSettingsNotSaved);
  }
  return {};
}

}  // namespace

// Whole seconds suit the `expires_at` comparisons: the fraction is cut off, so 1000.9 reads as
// 1000.
std::int64_t wall_clock_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Result<SettingsStore> open_settings_store(const std::string& directory, std::shared_ptr<CredentialStore> credentials,
                                          SettingsStoreOptions options) {
  // Taken before the store is built, so a second process on the same profile is turned away before
  // it can read or write a settings file.
  auto lock_file = lock_profile_file(directory, "settings.lock", kSettingsNotSaved, kSettingsInUse);
  if (!lock_file) return lock_file.failure();

  SettingsStore store;
  store.settings_path = path_in(directory, "settings.json");
  store.previous_path = previous_path(store.settings_path);
  store.account_path = path_in(directory, "morvane-account.json");
  store.credentials = std::move(credentials);
  // The lock lasts as long as this descriptor stays open, so it has to move into the store; left
  // in the local variable it would be released on return.
  store.lock_file = std::move(*lock_file);
  store.service_base_address = std::move(options.service_base_address);
  store.now = std::move(options.now);
  return store;
}

Result<std::optional<std::string>> read_settings_file(const std::string& path) {
  return read_limited(path, kMaxSettingsFileBytes);
}

Result<void> write_settings_file(const std::string& path, std::string_view bytes) {
  if (!write_atomically(path, bytes)) return fail(kSettingsNotSaved);
  return {};
}

Result<StoredSettings> parse_stored_settings(std::string_view bytes) {
  if (bytes.size() > kMaxSettingsFileBytes) return fail(kSettingsUnreadable);
  const auto record = json::read_record<StoredSettings>(bytes);
  if (!record) return fail(kSettingsUnreadable);
  // Validation also normalises, so callers get trimmed names and normalised addresses even when
  // the file holds other spellings. The specific sentence is dropped, because it would describe a
  // form field and the user has just filled in none.
  auto valid = validate_settings(*record);
  if (!valid) return fail(kSettingsUnreadable);
  return valid;
}

// The first load accepts what it finds and records it in `loaded` and `digest`; later loads accept
// only that same state. If no file exists at first, `digest` stays empty, and a file that turns up
// later without a save by this store blocks it. A blocked store is refused before any read, so
// repairing the file has no effect on a running program.
Result<LoadedSettings> load_settings(SettingsStore& store) {
  if (store.blocked) return fail(kSettingsUnreadable);
  auto bytes = read_settings_file(store.settings_path);
  if (!bytes) {
    store.blocked = true;
    return bytes.failure();
  }
  if (!*bytes) {
    if (store.loaded && store.digest) {  // the file was there at the last read or write
      store.blocked = true;
      return fail(kSettingsUnreadable);
    }
    store.loaded = true;
    store.digest.reset();
    return LoadedSettings{StoredSettings{}, std::nullopt};
  }
  const platform::Sha256 digest = platform::sha256(**bytes);
  if (store.loaded && (!store.digest || *store.digest != digest)) {  // appeared or changed behind our back
    store.blocked = true;
    return fail(kSettingsUnreadable);
  }
  // Parsed only after the digest matched; a first load that fails here leaves `loaded` false and
  // blocks the store.
  auto settings = parse_stored_settings(**bytes);
  if (!settings) {
    store.blocked = true;
    return settings.failure();
  }
  store.loaded = true;
  store.digest = digest;
  return LoadedSettings{std::move(settings).value(), std::move(*bytes)};
}

// The digest covers "settings.json" alone, so the previous file is parsed afresh each time and
// `commit_settings` compares it with `previous_raw`. A damaged previous file blocks the store as
// well, because the keys it names could not be known.
Result<SettingsSnapshot> load_settings_snapshot(SettingsStore& store) {
  auto current = load_settings(store);
  if (!current) return current.failure();
  auto previous_raw = read_settings_file(store.previous_path);
  if (!previous_raw) {
    store.blocked = true;
    return previous_raw.failure();
  }
  std::optional<StoredSettings> previous;
  if (*previous_raw) {
    auto parsed = parse_stored_settings(**previous_raw);
    if (!parsed) {
      store.blocked = true;
      return parsed.failure();
    }
    previous = std::move(parsed).value();
  }
  return SettingsSnapshot{std::move(current->settings), std::move(current->raw), std::move(previous),
                          std::move(*previous_raw)};
}

// Works in three stages: checks that touch no file, the file rotation, then the keyring sweep.
// `snapshot` must come from `load_settings_snapshot` under the same hold of the mutex, since its
// raw bytes are both the expected state and the backup to write.
Result<SettingsView> commit_settings(SettingsStore& store, const StoredSettings& settings, SettingsSnapshot snapshot) {
  // A snapshot is only handed out by an unblocked store; this keeps a stale one from writing either.
  if (store.blocked) return fail(kSettingsUnreadable);
  // A refusal up to the first file comparison leaves the store usable, as nothing has been
  // written.
  auto normalised = validate_settings(settings);
  if (!normalised) return normalised.failure();
  const std::string text = json::write_record(*normalised);
  // A larger file would be written once and then refused by every later load.
  if (text.size() > kMaxSettingsFileBytes) return fail(kSettingsNotSaved);

  // Gathers the references that may have become unused. A removed connection's key survives the
  // first save, because the previous file still names it. The next save pushes that file out,
  // finds the reference through `snapshot.previous` and deletes the key.
  std::set<std::string, std::less<>> candidates = store.pending_deletions;
  for (const StoredConnection& c : snapshot.current.connections) candidates.insert(c.credential_ref);
  if (snapshot.previous) {
    for (const StoredConnection& c : snapshot.previous->connections) candidates.insert(c.credential_ref);
  }

  // From the first comparison on, any failure blocks the store.
  if (auto ok = expect_unchanged(store, store.settings_path, snapshot.current_raw); !ok) return ok.failure();
  if (auto ok = expect_unchanged(store, store.previous_path, snapshot.previous_raw); !ok) return ok.failure();
  // The old bytes are copied away before "settings.json" is replaced, so an interrupted save
  // leaves them in at least one file. On a first save there are none to keep, and an existing
  // previous file stays as it is.
  if (snapshot.current_raw) {
    if (auto ok = write_settings_file(store.previous_path, *snapshot.current_raw); !ok) {
      store.blocked = true;
      return ok.failure();
    }
  }
  // Compared again because the copy above took time, and a change made meanwhile would be
  // overwritten by the next write.
  if (auto ok = expect_unchanged(store, store.settings_path, snapshot.current_raw); !ok) return ok.failure();
  if (auto ok = write_settings_file(store.settings_path, text); !ok) {
    store.blocked = true;
    return ok.failure();
  }
  // Without this the next load would take the store's own write for a foreign change and block.
  store.digest = platform::sha256(text);

  // Asks the files on disk, not the records in memory, so a key is deleted only when neither file
  // names it at this point.
  auto referenced = referenced_credentials(store);
  if (!referenced) {
    store.blocked = true;
    return referenced.failure();
  }
  // Its entries are already in `candidates`. Those that fail again go back in; those that a file
  // names again drop out.
  store.pending_deletions.clear();
  for (const std::string& reference : candidates) {
    if (referenced->contains(reference)) continue;
    if (!store.credentials->delete_secret(reference)) store.pending_deletions.insert(reference);
  }

  // Built from the normalised record, so the answer shows the text that was saved, not the text
  // that was typed.
  SettingsView view;
  view.profile = normalised->profile;
  view.connections = connection_summaries(normalised->connections);
  return attach_account(std::move(view), store);
}

Result<std::set<std::string, std::less<>>> referenced_credentials(const SettingsStore& store) {
  std::set<std::string, std::less<>> references;
  if (auto ok = add_references(store.settings_path, references); !ok) return ok.failure();
  if (auto ok = add_references(store.previous_path, references); !ok) return ok.failure();
  return references;
}

void delete_secret_if_unused(SettingsStore& store, std::string_view reference) {
  // When the files cannot be read, nothing proves the entry unused, so it stays: a leftover entry
  // costs less than a lost key.
  const auto referenced = referenced_credentials(store);
  if (!referenced || referenced->contains(reference)) return;
  if (!store.credentials->delete_secret(reference)) store.pending_deletions.emplace(reference);
}

bool is_session_token(std::string_view token) {
  if (token.size() != kSessionTokenBytes || !token.starts_with(build::kSessionTokenPrefix)) return false;
  // The ranges are spelled out in ASCII, so the result does not depend on the locale.
  return std::all_of(token.begin() + static_cast<std::ptrdiff_t>(build::kSessionTokenPrefix.size()), token.end(),
                     [](char c) {
                       return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                              c == '-' || c == '_';
                     });
}

Result<SettingsView> settings_view(SettingsStore& store) {
  auto loaded = load_settings(store);
  if (!loaded) return loaded.failure();
  SettingsView view;
  view.profile = loaded->settings.profile;
  view.connections = connection_summaries(loaded->settings.connections);
  return attach_account(std::move(view), store);
}

SettingsView attach_account(SettingsView view, const SettingsStore& store) {
  const auto record = load_account_record(store.account_path);
  if (!record || !*record) return view;
  const Account& account = **record;
  // A session ends at the second it names: with `expires_at` 1000 the managed connection is listed
  // at 999 and gone at 1000. The account summary is attached in both cases, so an expired account
  // can still be shown.
  if (account.expires_at > store.now()) {
    view.connections.insert(view.connections.begin(), account_connection(store.service_base_address));
  }
  view.account = AccountSummary{account.email, account.expires_at};
  return view;
}

Result<SettingsView> update_profile(SettingsStore& store, const boost::json::value& profile) {
  const boost::json::object* object = profile.if_object();
  if (object == nullptr) return fail(kProfileInvalid);
  // Checked before the store is read, so bad input cannot block it. A missing member reads as null
  // and is refused, while an empty string is accepted and clears the name.
  auto display_name = validate_setting_text(member(*object, "displayName"), true);
  if (!display_name) return display_name.failure();
  auto snapshot = load_settings_snapshot(store);
  if (!snapshot) return snapshot.failure();
  // A copy, because `commit_settings` needs the snapshot unedited to find the references this
  // change drops.
  StoredSettings settings = snapshot->current;
  settings.profile.display_name = std::move(*display_name);
  return commit_settings(store, settings, std::move(snapshot).value());
}

// Input is checked first, then the store is read, then the key goes to the keyring, and the files
// change last. Each stage can fail without needing to undo an earlier one, except for the new
// keyring entry, which the failure paths clean up.
Result<SettingsView> upsert_connection(SettingsStore& store, const boost::json::value& draft) {
  const boost::json::object* object = draft.if_object();
  if (object == nullptr) return fail(kConnectionInvalid);

  std::string id;
  // Presence decides, not value: an `id` of null is an edit with a bad id and is refused, not
  // treated as a new connection.
  const bool is_new = !object->contains("id");
  if (is_new) {
    id = platform::uuid_v4();
  } else {
    const boost::json::string* given = object->at("id").if_string();
    if (given == nullptr || !is_valid_connection_id(text_of(*given))) return fail(kConnectionIdInvalid);
    id = text_of(*given);
  }
  if (id == kAccountConnectionId) return fail(kConnectionManaged);

  auto name = validate_setting_text(member(*object, "name"), false);
  if (!name) return name.failure();
  const boost::json::string* provider = member(*object, "provider").if_string();
  if (provider == nullptr || !is_provider_id(text_of(*provider))) return fail(kProviderInvalid);
  const boost::json::string* address = member(*object, "baseUrl").if_string();
  if (address == nullptr) return fail(kApiUrlInvalid);
  auto base_url = validate_api_url(text_of(*address));
  if (!base_url) return base_url.failure();

  std::optional<std::string> key;
  if (const boost::json::value* given = object->if_contains("apiKey")) {
    const boost::json::string* text = given->if_string();
    if (text == nullptr) return fail(kApiKeyInvalid);
    auto trimmed = validate_api_key(text_of(*text));
    if (!trimmed) return trimmed.failure();
    // A blank key counts as none given. An edit then keeps the stored key, and a new connection is
    // refused for lack of one.
    if (!trimmed->empty()) key = std::move(*trimmed);
  }

  auto snapshot = load_settings_snapshot(store);
  if (!snapshot) return snapshot.failure();
  StoredSettings settings = snapshot->current;

  const auto position = find_connection(settings.connections, id);
  std::string reference;
  if (position) {
    const StoredConnection& stored = settings.connections[*position];
    if (!key) {
      // Compares normalised addresses, so adding a trailing slash to the stored address does not
      // ask for the key again, but a changed host or path does.
      if (!same_endpoint(stored, text_of(*provider), *base_url)) return fail(kEndpointNeedsKey);
      reference = stored.credential_ref;
    }
  } else if (!is_new) {
    // An id the caller supplied is never used to create a connection, so an edit of one that was
    // deleted meanwhile does not bring it back.
    return fail(kConnectionToEditMissing);
  } else if (settings.connections.size() >= kMaxConnections) {
    // Tested only when adding, so a full list can still be edited.
    return fail(kTooManyConnections);
  } else if (!key) {
    return fail(kApiKeyRequired);
  }
  // A key always goes under a reference no file has used, never over an existing entry.
  if (key) reference = new_credential_ref();

  StoredConnection connection{id, std::move(*name), std::string(text_of(*provider)), std::move(*base_url), reference};
  // An edit replaces the entry in place, which keeps the order of the list.
  if (position) {
    settings.connections[*position] = std::move(connection);
  } else {
    settings.connections.push_back(std::move(connection));
  }
  // `commit_settings` validates again, but by then the key would be in the keyring; refusing here
  // leaves no entry behind.
  if (auto valid = validate_settings(settings); !valid) return valid.failure();

  if (key) {
    bool kept = false;
    if (store.credentials->set_secret(reference, *key)) {
      // Reading the key back shows that the keyring really returns it before a file depends on it.
      const auto read_back = store.credentials->get_secret(reference);
      kept = read_back && *read_back == *key;
    }
    if (!kept) {
      // The write may have gone through even though the check failed, so the entry is removed
      // rather than assumed absent.
      delete_secret_if_unused(store, reference);
      return fail(kKeychainUnavailable);
    }
  }
  auto view = commit_settings(store, settings, std::move(snapshot).value());
  // A save can fail after "settings.json" was replaced. The helper rereads the files, so a key
  // that the new file already names is kept.
  if (!view && key) delete_secret_if_unused(store, reference);
  return view;
}

Result<SettingsView> delete_connection(SettingsStore& store, std::string_view id) {
  if (id == kAccountConnectionId) return fail(kConnectionManaged);
  if (!is_valid_connection_id(id)) return fail(kConnectionIdInvalid);
  auto snapshot = load_settings_snapshot(store);
  if (!snapshot) return snapshot.failure();
  StoredSettings settings = snapshot->current;
  // Nothing to erase still leads to a save, which copies the current file over the previous one.
  std::erase_if(settings.connections, [id](const StoredConnection& c) { return c.id == id; });
  return commit_settings(store, settings, std::move(snapshot).value());
}

Result<ResolvedConnection> resolve_connection(SettingsStore& store, std::string_view id) {
  // Applies to the managed id too, so `kAccountConnectionId` must itself pass this check to reach
  // its branch.
  if (!is_valid_connection_id(id)) return fail(kConnectionIdInvalid);
  // First for the managed id too: unreadable settings stop requests through the maker account as well.
  auto loaded = load_settings(store);
  if (!loaded) return loaded.failure();

  if (id == kAccountConnectionId) {
    auto record = load_account_record(store.account_path);
    if (!record) return record.failure();
    if (!*record || (*record)->expires_at <= store.now()) return fail(kSessionExpired);
    auto token = fetch_session_token(*store.credentials, (*record)->credential_ref);
    if (!token) return token.failure();
    ConnectionSummary managed = account_connection(store.service_base_address);
    return ResolvedConnection{std::move(managed.id), std::move(managed.name), std::move(managed.provider),
                              std::move(managed.base_url), std::move(*token)};
  }

  const auto position = find_connection(loaded->settings.connections, id);
  if (!position) return fail(kConnectionNotFound);
  // Not const, so that the fields can be moved out of the local `loaded`.
  StoredConnection& connection = loaded->settings.connections[*position];
  auto secret = store.credentials->get_secret(connection.credential_ref);
  if (!secret) return fail(kKeychainReadFailed);
  // The keyring content is checked like typed input. An empty key is valid to `validate_api_key`
  // but useless for a request, so it is refused here.
  auto key = validate_api_key(*secret);
  if (!key || key->empty()) return fail(kKeychainReadFailed);
  return ResolvedConnection{std::move(connection.id), std::move(connection.name), std::move(connection.provider),
                            std::move(connection.base_url), std::move(*key)};
}

Result<std::optional<Account>> load_account_record(const std::string& path) {
  // Read no more than the record may hold; a longer file gets the same sentence as a damaged one.
  auto bytes = read_limited(path, kMaxAccountFileBytes);
  if (!bytes) return bytes.failure();
  if (!*bytes) return std::optional<Account>();
  // The reference must carry the session prefix because `forget_account` deletes the entry the
  // record names. One bad field rejects the whole record.
  auto account = json::read_record<Account>(**bytes);
  if (!account || !is_credential_ref(account->credential_ref, kSessionCredentialPrefix) ||
      !is_valid_email(account->email) || account->expires_at <= 0) {
    return fail(kSettingsUnreadable);
  }
  return std::optional<Account>(std::move(*account));
}

bool has_active_account(const SettingsStore& store) {
  const auto record = load_account_record(store.account_path);
  // Answers from the record alone; the keyring is not asked, so the token may still be missing.
  return record && *record && (*record)->expires_at > store.now();
}

// Unlike `fetch_session_token`, treats a missing or malformed token as no session and reports a
// failure only when the record or the keyring cannot be read.
Result<std::optional<std::string>> read_session_token(SettingsStore& store) {
  auto record = load_account_record(store.account_path);
  if (!record) return record.failure();
  if (!*record || (*record)->expires_at <= store.now()) return std::optional<std::string>();
  auto token = store.credentials->find_secret((*record)->credential_ref);
  if (!token) return token.failure();
  if (!*token || !is_session_token(**token)) return std::optional<std::string>();
  return token;
}

Result<std::string> fetch_session_token(CredentialStore& credentials, std::string_view reference) {
  auto token = credentials.get_secret(reference);
  // A keyring failure and a malformed token get the same sentence.
  if (!token || !is_session_token(*token)) return fail(kSessionTokenUnreadable);
  return token;
}

Result<SettingsView> forget_account(SettingsStore& store) {
  auto record = load_account_record(store.account_path);
  if (!record) return record.failure();
  if (*record) {
    // If this fails, the record and its keyring entry are both still in place and the call can be
    // repeated.
    if (platform::file_system_calls().unlink(store.account_path.c_str()) != 0) return fail(kSettingsNotSaved);
    // The removal must last before the entry goes, or a crash could bring back a record that names
    // a deleted entry.
    if (sync_file(platform::open_directory(parent_directory(store.account_path)))) return fail(kSettingsNotSaved);
    (void)store.credentials->delete_secret((*record)->credential_ref);
  }
  return settings_view(store);
}

}  // namespace penwise
