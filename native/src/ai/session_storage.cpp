/*
 * Writes, reads and forgets the maker session, running each store operation as a job on the
 * blocking pool under the settings store mutex. `store_session` turns on the moment the account
 * file names the new keyring entry. A failure before that deletes the new entry and leaves the
 * previous one untouched; after it, only old entries are cleaned up and success is reported. The
 * session epoch, shared through `AiBackend`, lets another command cancel an attempt up to the file
 * write.
 */
#include "ai/session_storage.h"

#include "platform/json_record.h"

#include <boost/json/parse.hpp>

#include <memory>
#include <utility>

namespace penwise {

namespace {

// The reference a damaged account file still names, when its text is a JSON object with a
// well-formed "credential_ref"; a file nothing can be made out of names none.
std::optional<std::string> reference_in_damaged_file(const std::string& path) {
  const auto bytes = read_settings_file(path);
  if (!bytes || !*bytes) return std::nullopt;
  boost::system::error_code error;
  // With an error code passed in, malformed text is reported through `error` and does not throw.
  const boost::json::value value = boost::json::parse(**bytes, error);
  const boost::json::object* object = error ? nullptr : value.if_object();
  const boost::json::value* reference = object != nullptr ? object->if_contains("credential_ref") : nullptr;
  if (reference == nullptr || !reference->is_string()) return std::nullopt;
  const std::string_view text = reference->get_string();
  // `store_session` looks up and deletes the entry named here, so a reference without the session
  // prefix must not get through, or a damaged file could cost another kind of entry.
  if (!is_credential_ref(text, kSessionCredentialPrefix)) return std::nullopt;
  return std::string(text);
}

// Runs `operation` under the store mutex on the blocking pool; a job that cannot deliver a result
// answers the store's broken sentence.
template <class T, class Operation>
base::Task<Result<T>> run_store_job(base::Runtime& runtime, const AiBackend& ai, Operation operation) {
  auto job = [settings = ai.settings, operation = std::move(operation)]() mutable -> std::optional<Result<T>> {
    return with_settings_store(*settings, operation);
  };
  try {
    auto task = runtime.run_blocking(std::move(job));
    auto result = co_await std::move(task);
    co_return std::move(*result);
  } catch (...) {
    co_return fail(kSettingsStoreBroken);
  }
}

}  // namespace

Result<StoredSession> store_session(SettingsStore& store, const SessionGrant& grant,
                                    const std::atomic<std::uint64_t>& epoch, std::uint64_t generation) {
  // Loaded before anything is changed, so unreadable settings end the attempt with keyring and
  // file as they were.
  const auto loaded = load_settings(store);
  if (!loaded) return loaded.failure();
  // A grant that expires exactly now is refused too: with now at 1000, an expiry of 1000 fails and
  // 1001 passes.
  if (!is_valid_email(grant.email) || !is_session_token(grant.access_token) || store.now() >= grant.expires_at) {
    return fail(kSessionReplyUnacceptable);
  }
  // There are three outcomes: a record gives the previous reference, no record gives none, and a
  // failed load leads to the search in the raw file.
  const auto previous = load_account_record(store.account_path);
  std::optional<std::string> previous_ref;
  std::optional<std::string> damaged_ref;
  if (previous && *previous) {
    previous_ref = (*previous)->credential_ref;
  } else if (!previous) {
    damaged_ref = reference_in_damaged_file(store.account_path);
  }

  // A fresh reference keeps the previous session's entry intact until the file has stopped naming
  // it.
  const std::string reference = new_credential_ref(kSessionCredentialPrefix);
  const std::string bytes = json::write_record(Account{grant.email, grant.expires_at, reference});

  CredentialStore& credentials = *store.credentials;
  // The delete also covers an entry left behind by a write that reported failure.
  if (!credentials.set_secret(reference, grant.access_token)) {
    (void)credentials.delete_secret(reference);
    return fail(kKeychainUnavailable);
  }
  const auto read_back = credentials.get_secret(reference);
  if (!read_back || *read_back != grant.access_token) {
    (void)credentials.delete_secret(reference);
    return fail(kKeychainUnavailable);
  }
  // With generation 4 and an epoch moved to 5 by a sign-out, the new entry is removed and the
  // attempt counts as cancelled. The epoch is not looked at again after this.
  if (epoch.load() != generation) {
    (void)credentials.delete_secret(reference);
    return fail(kSignInCancelled);
  }
  if (auto written = write_settings_file(store.account_path, bytes); !written) {
    // A sync after the rename may fail although the file already holds the new record.
    const auto now_on_disk = read_settings_file(store.account_path);
    // The write has failed only if the file cannot be read or holds other bytes. Deleting the
    // entry while the file already names it would leave a record without a token.
    if (!now_on_disk || *now_on_disk != bytes) {
      (void)credentials.delete_secret(reference);
      return written.failure();
    }
  }

  StoredSession stored;
  // The result is ignored: an old entry that could not be deleted does not undo the stored
  // session.
  if (previous_ref) (void)credentials.delete_secret(*previous_ref);
  if (damaged_ref && *damaged_ref != reference) {
    // The token is fetched before the delete, which would otherwise lose the only copy the caller
    // can revoke.
    const auto token = credentials.find_secret(*damaged_ref);
    if (token && *token && is_session_token(**token)) stored.abandoned_token = **token;
    (void)credentials.delete_secret(*damaged_ref);
  }
  // The view of the settings read at the start: once the file is written the session is stored,
  // and a second read that failed now must not turn that into an error whose caller revokes it.
  stored.view.profile = loaded->settings.profile;
  stored.view.connections = connection_summaries(loaded->settings.connections);
  stored.view = attach_account(std::move(stored.view), store);
  return stored;
}

// This and the functions below are not coroutines: they return the task of `run_store_job`, which
// refers to `runtime` and `ai`, so both must outlive it.
base::Task<Result<bool>> blocking_has_active_account(base::Runtime& runtime, const AiBackend& ai) {
  return run_store_job<bool>(runtime, ai,
                             [](SettingsStore& store) -> Result<bool> { return has_active_account(store); });
}

base::Task<Result<std::optional<std::string>>> blocking_read_session_token(base::Runtime& runtime,
                                                                           const AiBackend& ai) {
  return run_store_job<std::optional<std::string>>(runtime, ai,
                                                   [](SettingsStore& store) { return read_session_token(store); });
}

base::Task<Result<SettingsView>> blocking_forget_account(base::Runtime& runtime, const AiBackend& ai,
                                                         SettingsChangeGuard change) {
  // Captured by the job, the guard lives as long as the job does, so the settings change ends with
  // the job and not when this function returns.
  auto held = std::make_shared<SettingsChangeGuard>(std::move(change));
  return run_store_job<SettingsView>(runtime, ai, [ai, held](SettingsStore& store) {
    auto view = forget_account(store);
    cancel_all_ai_requests(ai);
    return view;
  });
}

base::Task<Result<StoredSession>> blocking_store_session(base::Runtime& runtime, const AiBackend& ai,
                                                         SettingsChangeGuard change, SessionGrant grant,
                                                         std::uint64_t generation) {
  auto held = std::make_shared<SettingsChangeGuard>(std::move(change));
  return run_store_job<StoredSession>(runtime, ai,
                                      [ai, held, grant = std::move(grant), generation](SettingsStore& store) {
                                        // The epoch is passed as the atomic itself, so an advance
                                        // made while the job waits or runs is still seen by the
                                        // check.
                                        auto stored = store_session(store, grant, *ai.maker_session_epoch, generation);
                                        cancel_all_ai_requests(ai);
                                        return stored;
                                      });
}

}  // namespace penwise
