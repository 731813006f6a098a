/*
 * Keeps secrets in a map behind one mutex, which every public method holds for its whole run. The
 * four credential operations pass through refused(), which checks the reference, counts the call
 * and applies any failure set by set_failing(). Writes and deletions report every refusal as
 * kKeychainUnavailable, while the two reads give that only for a malformed reference and
 * kKeychainReadFailed otherwise.
 */
#include "tests/fakes/memory_credential_store.h"

#include "platform/utf16.h"

namespace penwise::fakes {

// The caller must hold mutex_, which is not recursive. A malformed reference is refused before
// counting, but a call that is told to fail still counts.
bool MemoryCredentialStore::refused(Operation operation, std::string_view reference) {
  if (!is_any_credential_ref(reference)) return true;
  ++calls_[operation];
  return failing_.contains(operation);
}

Result<void> MemoryCredentialStore::set_secret(std::string_view reference, std::string_view secret) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (refused(Operation::set, reference)) return fail(kKeychainUnavailable);
  items_.insert_or_assign(std::string(reference), std::string(secret));
  return {};
}

Result<std::string> MemoryCredentialStore::get_secret(std::string_view reference) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Tested ahead of refused(), which cannot tell its caller why it refused; without this a
  // malformed reference would be reported as a failed read.
  if (!is_any_credential_ref(reference)) return fail(kKeychainUnavailable);
  if (refused(Operation::get, reference)) return fail(kKeychainReadFailed);
  const auto item = items_.find(reference);
  if (item == items_.end() || !platform::is_valid_utf8(item->second)) return fail(kKeychainReadFailed);
  return item->second;
}

Result<std::optional<std::string>> MemoryCredentialStore::find_secret(std::string_view reference) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!is_any_credential_ref(reference)) return fail(kKeychainUnavailable);
  if (refused(Operation::find, reference)) return fail(kKeychainReadFailed);
  const auto item = items_.find(reference);
  // A missing item is a success holding an empty optional here, whereas get_secret() treats it as
  // a failed read.
  if (item == items_.end()) return std::optional<std::string>();
  if (!platform::is_valid_utf8(item->second)) return fail(kKeychainReadFailed);
  return std::optional<std::string>(item->second);
}

Result<void> MemoryCredentialStore::delete_secret(std::string_view reference) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (refused(Operation::remove, reference)) return fail(kKeychainUnavailable);
  // Deleting an absent item succeeds too.
  if (const auto item = items_.find(reference); item != items_.end()) items_.erase(item);
  return {};
}

void MemoryCredentialStore::set_failing(Operation operation, bool failing) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (failing) {
    failing_.insert(operation);
  } else {
    failing_.erase(operation);
  }
}

void MemoryCredentialStore::put(std::string reference, std::string secret) {
  std::lock_guard<std::mutex> lock(mutex_);
  items_.insert_or_assign(std::move(reference), std::move(secret));
}

std::map<std::string, std::string> MemoryCredentialStore::items() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The stored map has a different comparator type, so the snapshot is built from its range.
  return {items_.begin(), items_.end()};
}

std::size_t MemoryCredentialStore::calls(Operation operation) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto count = calls_.find(operation);
  // An operation that was never counted has no entry.
  return count == calls_.end() ? 0 : count->second;
}

}  // namespace penwise::fakes
