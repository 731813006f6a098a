/*
 * Stores, reads and deletes secrets in the user's keyring under checked references. Each
 * KeychainStore operation opens its entry through keychain_entry, which first tests the
 * reference's form, and then turns the keyring's status into a result. The operations differ
 * mainly in how they treat a missing item. new_credential_ref makes references of the form these
 * checks accept, and check_keychain_app_id vets a service name.
 */
#include "storage/keychain_store.h"

#include "platform/crypto.h"
#include "platform/keychain.h"
#include "platform/utf16.h"

#include <algorithm>

namespace penwise {

namespace {

constexpr std::size_t kRefDigits = 32;
constexpr std::size_t kAppIdMin = 27;
constexpr std::size_t kAppIdMax = 200;

// The keyring entry for (service, reference); a malformed reference never reaches the keyring.
Result<platform::KeychainEntry> keychain_entry(const std::string& service, std::string_view reference) {
  if (!is_any_credential_ref(reference)) return fail(kKeychainUnavailable);
  auto entry = platform::KeychainEntry::open(service, std::string(reference));
  if (!entry) return fail(kKeychainUnavailable);
  return std::move(*entry);
}

}  // namespace

bool is_credential_ref(std::string_view text, std::string_view prefix) {
  // The length is tested first, so the range below covers exactly the 32 digits: a "cred-"
  // reference has 5 + 32 = 37 bytes. Upper-case digits are refused.
  if (text.size() != prefix.size() + kRefDigits || !text.starts_with(prefix)) return false;
  return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(prefix.size()), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool is_any_credential_ref(std::string_view text) {
  return is_credential_ref(text, kCredentialPrefix) || is_credential_ref(text, kSessionCredentialPrefix);
}

std::string new_credential_ref(std::string_view prefix) {
  // A UUID in text form has 36 characters, four of them dashes; without the dashes the 32 digits
  // that is_credential_ref expects remain.
  std::string digits = platform::uuid_v4();
  std::erase(digits, '-');
  return std::string(prefix) + digits;
}

Result<std::string> check_keychain_app_id(std::string_view service_name, std::string_view identifier_prefix) {
  const bool allowed = std::all_of(service_name.begin(), service_name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
  // An empty name passes the character test, as there is nothing to refuse, and is caught here by
  // its length.
  if (service_name.size() < kAppIdMin || service_name.size() > kAppIdMax || !allowed ||
      !service_name.starts_with(identifier_prefix)) {
    return fail(kKeychainAppIdInvalid);
  }
  return std::string(service_name);
}

Result<void> KeychainStore::set_secret(std::string_view reference, std::string_view secret) {
  auto entry = keychain_entry(service_, reference);
  if (!entry) return entry.failure();
  if (!entry->set_password(secret)) return fail(kKeychainUnavailable);
  return {};
}

Result<std::string> KeychainStore::get_secret(std::string_view reference) {
  auto entry = keychain_entry(service_, reference);
  if (!entry) return entry.failure();
  auto password = entry->get_password();
  // A missing item fails here like any other status but ok. Bytes that are not valid UTF-8 fail
  // too, so callers receive only valid text.
  if (password.status != platform::KeychainEntry::Status::ok || !platform::is_valid_utf8(password.bytes)) {
    return fail(kKeychainReadFailed);
  }
  return std::move(password.bytes);
}

Result<std::optional<std::string>> KeychainStore::find_secret(std::string_view reference) {
  auto entry = keychain_entry(service_, reference);
  if (!entry) return entry.failure();
  auto password = entry->get_password();
  // Tested before the general check, which would otherwise report a missing item as a read
  // failure.
  if (password.status == platform::KeychainEntry::Status::missing) return std::optional<std::string>();
  if (password.status != platform::KeychainEntry::Status::ok || !platform::is_valid_utf8(password.bytes)) {
    return fail(kKeychainReadFailed);
  }
  return std::optional<std::string>(std::move(password.bytes));
}

Result<void> KeychainStore::delete_secret(std::string_view reference) {
  auto entry = keychain_entry(service_, reference);
  if (!entry) return entry.failure();
  // Only an outright failure is an error; a missing item passes, so deleting the same reference
  // twice succeeds.
  if (entry->delete_password() == platform::KeychainEntry::Status::failed) return fail(kKeychainUnavailable);
  return {};
}

}  // namespace penwise
