// The strict reader of the program's own records, on record shapes like those of the settings,
// account and transfer files, and on every member type the reader knows.

#include "platform/json_record.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace json = penwise::json;

struct Profile {
  std::string displayName;
  // Pairs the JSON key with a member pointer, so read_record and write_record share one
  // description; being static, it needs no Profile object.
  static constexpr auto json_fields() { return json::fields(json::field("displayName", &Profile::displayName)); }
};

struct Connection {
  std::string id;
  std::string baseUrl;
  static constexpr auto json_fields() {
    return json::fields(json::field("id", &Connection::id), json::field("baseUrl", &Connection::baseUrl));
  }
};

struct Settings {
  // Holds 0 to 255, so a version of 256 in the input has no value here.
  std::uint8_t version = 0;
  Profile profile;
  std::vector<Connection> connections;
  static constexpr auto json_fields() {
    return json::fields(json::field("version", &Settings::version), json::field("profile", &Settings::profile),
                        json::field("connections", &Settings::connections));
  }
};

struct Account {
  std::string email;
  std::int64_t expires_at = 0;
  bool active = false;
  static constexpr auto json_fields() {
    return json::fields(json::field("email", &Account::email), json::field("expires_at", &Account::expires_at),
                        json::field("active", &Account::active));
  }
};

// The one record here built with fields_skipping_unknown. Its two optional members go through
// optional_field, whereas the optional text in Every goes through plain field, so both pairings
// are exercised.
struct Transfer {
  std::optional<std::string> postId;
  std::string localDigest;
  std::optional<std::string> remoteDigest;
  static constexpr auto json_fields() {
    return json::fields_skipping_unknown(json::optional_field("postId", &Transfer::postId),
                                         json::field("localDigest", &Transfer::localDigest),
                                         json::optional_field("remoteDigest", &Transfer::remoteDigest));
  }
};

struct Every {
  std::uint64_t count = 0;
  std::int16_t small = 0;
  std::optional<std::string> text;
  std::vector<std::optional<std::int32_t>> list;
  // std::vector<bool> hands out proxy objects, not bool references, so its elements take a
  // different path from those of other vectors.
  std::map<std::string, std::vector<bool>> table;
  static constexpr auto json_fields() {
    return json::fields(json::field("count", &Every::count), json::field("small", &Every::small),
                        json::field("text", &Every::text), json::field("list", &Every::list),
                        json::field("table", &Every::table));
  }
};

// A record read back from its own text is the same record, written the same way.
template <class T>
void round_trip(std::string_view bytes) {
  const std::optional<T> record = json::read_record<T>(bytes);
  // Most fuzz inputs fit no given shape, so a refusal ends the check without a failure.
  if (!record) return;
  const std::string text = json::write_record(*record);
  const std::optional<T> again = json::read_record<T>(text);
  // The second text is compared with the first, not with the input, whose spacing or key order may
  // differ: a map read from keys "b", "a" is written as "a", "b". The records define no
  // operator==, so their texts stand in for them.
  if (!again || json::write_record(*again) != text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)json::parse_strict(bytes);
  // Every shape gets the same bytes; an input such as ["a"] can only suit the string list at the
  // end.
  round_trip<Settings>(bytes);
  round_trip<Account>(bytes);
  round_trip<std::map<std::string, Transfer>>(bytes);
  round_trip<Every>(bytes);
  round_trip<std::vector<std::string>>(bytes);
  return 0;
}
