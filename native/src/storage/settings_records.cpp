/*
 * Checks and normalises the values that go into settings and turns stored records into what a view
 * shows. The field checks return the cleaned text, and `validate_settings` applies them to a whole
 * record, adding the rules that span connections. The same checks serve typed input and files read
 * back, so both end up in one form that can be compared byte for byte. Nothing here keeps state or
 * touches files or the keyring.
 */
#include "storage/settings_records.h"

#include "platform/text.h"
#include "platform/url.h"
#include "platform/utf16.h"
#include "storage/keychain_store.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <algorithm>

namespace penwise {

namespace {

// Code points below U+0020 and U+007F. Both are single bytes in UTF-8, and no byte of a longer
// sequence takes those values, so a byte scan finds exactly them.
bool has_control_character(std::string_view utf8) {
  return std::any_of(utf8.begin(), utf8.end(), [](char c) {
    // Where `char` is signed, a byte such as 0xC3 is negative and would pass for a control
    // character without this cast.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

Result<std::string> check_setting_text(std::string_view text, bool allow_empty) {
  // Trimmed before the checks, so surrounding white space neither counts towards the length nor
  // causes a refusal. The limit is in UTF-16 units: "é" is one unit but two bytes, and an emoji
  // outside the basic plane is two units.
  const std::string_view trimmed = platform::trim_white_space(text);
  if ((trimmed.empty() && !allow_empty) || platform::utf16_length(trimmed) > kMaxSettingTextUnits ||
      has_control_character(trimmed)) {
    return fail(kSettingTextTooLong);
  }
  return std::string(trimmed);
}

// Exact matches; the IPv6 form is compared with its brackets.
bool is_loopback_host(std::string_view host) { return host == "localhost" || host == "127.0.0.1" || host == "[::1]"; }

}  // namespace

Result<std::string> validate_setting_text(const boost::json::value& value, bool allow_empty) {
  const boost::json::string* text = value.if_string();
  if (text == nullptr) return fail(kSettingTextInvalid);
  return check_setting_text(std::string_view(text->data(), text->size()), allow_empty);
}

Result<std::string> validate_api_key(std::string_view key) {
  // Looks at the key before trimming, so a control character at either end is refused, not cut
  // off.
  if (platform::utf16_length(key) > kMaxApiKeyUnits || has_control_character(key)) return fail(kApiKeyTooLong);
  // The result may be empty; callers decide whether that is allowed.
  return std::string(platform::trim_white_space(key));
}

Result<std::string> validate_api_url(std::string_view address) {
  // Counts the address as given, padding included.
  if (platform::utf16_length(address) > kMaxApiUrlUnits) return fail(kApiUrlInvalid);
  const std::string_view trimmed = platform::trim_white_space(address);
  if (trimmed.empty()) return fail(kApiUrlInvalid);
  // Controls, the space, "#", "?" and U+007F are single bytes; other characters pass on to the parser.
  const bool refused = std::any_of(trimmed.begin(), trimmed.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x21 || byte == 0x7F || c == '#' || c == '?';
  });
  if (refused) return fail(kApiUrlInvalid);
  const auto url = platform::parse_url(trimmed);
  if (!url) return fail(kApiUrlInvalid);
  if (url->scheme != "https" && !(url->scheme == "http" && is_loopback_host(url->host))) return fail(kApiUrlInvalid);
  if (url->host.empty() || !url->username.empty() || !url->password.empty() || url->query || url->fragment) {
    return fail(kApiUrlInvalid);
  }
  std::string normalised = url->href();
  while (normalised.ends_with('/')) normalised.pop_back();
  return normalised;
}

bool is_valid_email(std::string_view text) {
  if (text.size() > kMaxEmailBytes) return false;
  // Requires exactly one "@" with text on both sides: "a@b" passes; "@b", "a@" and "a@b@c" do not.
  const std::size_t at = text.find('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == text.size()) return false;
  if (text.find('@', at + 1) != std::string_view::npos) return false;
  for (std::size_t i = 0; i < text.size();) {
    // `next_code_point` moves `i` forward, which is why the loop header has no increment.
    const char32_t c = platform::next_code_point(text, i);
    if (c <= 0x20 || (c >= 0x7F && c <= 0x9F) || platform::is_white_space(c)) return false;
  }
  return true;
}

bool is_valid_connection_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxConnectionIdBytes) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

bool is_provider_id(std::string_view text) {
  return std::find(kProviderIds.begin(), kProviderIds.end(), text) != kProviderIds.end();
}

// Stops at the first problem and returns a new record, leaving its argument untouched.
// `commit_settings` passes the specific sentence on; `parse_stored_settings` replaces it.
Result<StoredSettings> validate_settings(const StoredSettings& settings) {
  if (settings.version != 1 || settings.connections.size() > kMaxConnections) return fail(kSettingsUnreadable);
  // `version` is not copied, so the default of `StoredSettings` has to be 1, or a saved file would
  // be refused at the next load.
  StoredSettings normalised;
  auto display_name = check_setting_text(settings.profile.display_name, true);
  if (!display_name) return display_name.failure();
  normalised.profile.display_name = std::move(*display_name);

  for (const StoredConnection& connection : settings.connections) {
    if (!is_valid_connection_id(connection.id)) return fail(kConnectionIdInvalid);
    if (!is_provider_id(connection.provider)) return fail(kProviderInvalid);
    auto name = check_setting_text(connection.name, false);
    if (!name) return name.failure();
    auto base_url = validate_api_url(connection.base_url);
    if (!base_url) return base_url.failure();
    // The managed id is reserved: `attach_account` adds that connection to the view, and a stored
    // one would clash with it.
    if (connection.id == kAccountConnectionId || !is_credential_ref(connection.credential_ref, kCredentialPrefix)) {
      return fail(kSettingsUnreadable);
    }
    // `find_connection` returns the first match, so a second entry with the same id could not be
    // reached.
    for (const StoredConnection& earlier : normalised.connections) {
      if (earlier.id == connection.id) return fail(kSettingsUnreadable);
    }
    // Each connection has a keyring entry of its own; two may not share a reference.
    for (const StoredConnection& earlier : normalised.connections) {
      if (earlier.credential_ref == connection.credential_ref) return fail(kSettingsUnreadable);
    }
    normalised.connections.push_back(
        {connection.id, std::move(*name), connection.provider, std::move(*base_url), connection.credential_ref});
  }
  return normalised;
}

ConnectionSummary account_connection(std::string_view service_base_address) {
  return {std::string(kAccountConnectionId), std::string(kAccountConnectionName), "gateway",
          std::string(service_base_address) + "/v1", true};
}

// Gives an index, not a pointer, so the caller can use it on its own copy of the list.
std::optional<std::size_t> find_connection(const std::vector<StoredConnection>& connections, std::string_view id) {
  for (std::size_t i = 0; i < connections.size(); ++i) {
    if (connections[i].id == id) return i;
  }
  return std::nullopt;
}

// Plain text comparison, so both addresses must already have gone through `validate_api_url`.
bool same_endpoint(const StoredConnection& connection, std::string_view provider, std::string_view base_url) {
  return connection.provider == provider && connection.base_url == base_url;
}

std::vector<ConnectionSummary> connection_summaries(const std::vector<StoredConnection>& connections) {
  std::vector<ConnectionSummary> summaries;
  summaries.reserve(connections.size());
  // Leaves out the credential reference. The key flag is set without asking the keyring, since a
  // valid stored connection has a reference.
  for (const StoredConnection& c : connections) summaries.push_back({c.id, c.name, c.provider, c.base_url, true});
  return summaries;
}

boost::json::value to_json(const SettingsView& view) {
  boost::json::array connections;
  connections.reserve(view.connections.size());
  for (const ConnectionSummary& c : view.connections) {
    connections.push_back(boost::json::object{
        {"id", c.id}, {"name", c.name}, {"provider", c.provider}, {"baseUrl", c.base_url}, {"hasKey", c.has_key}});
  }
  boost::json::object out{{"version", view.version},
                          {"profile", boost::json::object{{"displayName", view.profile.display_name}}},
                          {"connections", std::move(connections)}};
  // Without an account the member is left out, not written as null.
  if (view.account) {
    out["account"] = boost::json::object{{"email", view.account->email}, {"expiresAt", view.account->expires_at}};
  }
  return out;
}

}  // namespace penwise
