#include "platform/keychain.h"

#include <libsecret/secret.h>

#include <utility>

namespace penwise::platform {

namespace {

// Generic items: any item with the two attributes matches, whatever schema name stored it.
const SecretSchema* generic_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "org.freedesktop.Secret.Generic";
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0].name = "service";
    s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    s.attributes[1].name = "account";
    s.attributes[1].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    return s;
  }();
  return &schema;
}

struct Attributes {
  Attributes(const std::string& service, const std::string& account)
      : table(g_hash_table_new(g_str_hash, g_str_equal)) {
    g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    g_hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  }
  ~Attributes() { g_hash_table_unref(table); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;

  GHashTable* table;
};

// Drops the error: callers answer one fixed sentence whatever the keyring said.
bool failed(GError* error) {
  if (!error) return false;
  g_error_free(error);
  return true;
}

SecretService* service_of(const std::shared_ptr<void>& connection) {
  return static_cast<SecretService*>(connection.get());
}

// The items of the user's default collection, where writes go, that carry both attributes: the
// first one, or with `every` all of them, unlocked and with their secrets loaded. Another
// collection's item with the same attributes is never read or removed. Null with `ok` true when
// nothing matches or no default collection exists yet.
GList* find_in_default_collection(SecretService* service, GHashTable* attributes, bool every, bool& ok) {
  GError* error = nullptr;
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  ok = !failed(error);
  if (!ok || !collection) return nullptr;
  const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS |
                                                    (every ? SECRET_SEARCH_ALL : SECRET_SEARCH_NONE));
  GList* items = secret_collection_search_sync(collection, generic_schema(), attributes, flags, nullptr, &error);
  g_object_unref(collection);
  ok = !failed(error);
  if (!ok) {
    g_list_free_full(items, g_object_unref);
    return nullptr;
  }
  return items;
}

}  // namespace

std::optional<KeychainEntry> KeychainEntry::open(std::string service, std::string account) {
  GError* error = nullptr;
  // libsecret keeps one shared connection per process and hands out references to it.
  SecretService* connection = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (failed(error) || !connection) return std::nullopt;
  return KeychainEntry(std::shared_ptr<void>(connection, g_object_unref), std::move(service), std::move(account));
}

bool KeychainEntry::set_password(std::string_view password) const {
  const Attributes attributes(service_, account_);
  SecretValue* value = secret_value_new(password.empty() ? "" : password.data(),
                                        static_cast<gssize>(password.size()), "text/plain");
  GError* error = nullptr;
  // The item's label is its service name, as on a keychain that is given no label.
  const gboolean stored = secret_service_store_sync(service_of(connection_), generic_schema(), attributes.table,
                                                    SECRET_COLLECTION_DEFAULT, service_.c_str(), value, nullptr,
                                                    &error);
  secret_value_unref(value);
  return !failed(error) && stored;
}

KeychainEntry::Password KeychainEntry::get_password() const {
  const Attributes attributes(service_, account_);
  bool ok = false;
  GList* items = find_in_default_collection(service_of(connection_), attributes.table, false, ok);
  if (!ok) return {Status::failed, {}};
  if (!items) return {Status::missing, {}};
  SecretValue* value = secret_item_get_secret(SECRET_ITEM(items->data));
  g_list_free_full(items, g_object_unref);
  // A match whose secret could not be loaded stayed locked.
  if (!value) return {Status::failed, {}};
  gsize length = 0;
  const gchar* data = secret_value_get(value, &length);
  Password password{Status::ok, std::string(data ? data : "", data ? length : 0)};
  secret_value_unref(value);
  return password;
}

KeychainEntry::Status KeychainEntry::delete_password() const {
  const Attributes attributes(service_, account_);
  bool ok = false;
  GList* items = find_in_default_collection(service_of(connection_), attributes.table, true, ok);
  if (!ok) return Status::failed;
  if (!items) return Status::missing;
  bool removed_all = true;
  for (GList* item = items; item != nullptr; item = item->next) {
    GError* error = nullptr;
    const gboolean deleted = secret_item_delete_sync(SECRET_ITEM(item->data), nullptr, &error);
    if (failed(error) || !deleted) removed_all = false;
  }
  g_list_free_full(items, g_object_unref);
  return removed_all ? Status::ok : Status::failed;
}

}  // namespace penwise::platform
