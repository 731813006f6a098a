/*
 * Exercises the mapping between C++ structs and JSON text. A struct lists its members in
 * json_fields(); read_record uses that list to fill a value or refuses the whole text with an
 * empty optional, and write_record uses it to produce the text. The structs below differ in how
 * strict their lists are, and the tests go from a full round trip through refusals, integer limits
 * and lenient records to string escapes. The last test calls parse_strict directly for the rules
 * that hold without any struct: no repeated keys and bounded nesting.
 */
#include "platform/json_record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace penwise::json {
namespace {

// Shapes like those of the settings file: nested records, a list, a small integer.
struct Profile {
  std::string displayName;
  // The string is the key in the JSON text and the pointer says where the value goes. The order of
  // the field() calls is the order of writing; reading accepts any order.
  static constexpr auto json_fields() { return fields(field("displayName", &Profile::displayName)); }
};

struct Connection {
  std::string id;
  std::string baseUrl;
  static constexpr auto json_fields() {
    return fields(field("id", &Connection::id), field("baseUrl", &Connection::baseUrl));
  }
};

struct Settings {
  // The width of the member sets the accepted range: 255 is the largest value, and 256 is refused
  // instead of wrapping to 0.
  std::uint8_t version = 0;
  Profile profile;
  std::vector<Connection> connections;
  static constexpr auto json_fields() {
    return fields(field("version", &Settings::version), field("profile", &Settings::profile),
                  field("connections", &Settings::connections));
  }
};

// Used for the 64-bit limits; the other two members show that a bad number makes the whole record
// fail, not just its field.
struct Account {
  std::string email;
  std::int64_t expires_at = 0;
  bool active = false;
  static constexpr auto json_fields() {
    return fields(field("email", &Account::email), field("expires_at", &Account::expires_at),
                  field("active", &Account::active));
  }
};

// Shapes like those of the transfer file: absent members read as null, other members skipped.
struct Transfer {
  // Absent and null both read as an empty optional and are written as null, so that difference in
  // the input is not preserved.
  std::optional<std::string> postId;
  std::string localDigest;
  std::optional<std::string> remoteDigest;
  static constexpr auto json_fields() {
    return fields_skipping_unknown(optional_field("postId", &Transfer::postId),
                                   field("localDigest", &Transfer::localDigest),
                                   optional_field("remoteDigest", &Transfer::remoteDigest));
  }
};
using Transfers = std::map<std::string, Transfer>;

// Written without spaces and in declared order, because the first test compares it byte for byte
// with the output of write_record.
const std::string good_settings =
    R"({"version":1,"profile":{"displayName":"Ada"},"connections":[{"id":"c-1","baseUrl":"https://x"}]})";

TEST(JsonRecord, ReadsAndWritesARecordInFieldOrder) {
  const std::optional<Settings> settings = read_record<Settings>(good_settings);
  ASSERT_TRUE(settings.has_value());
  EXPECT_EQ(settings->version, 1);
  EXPECT_EQ(settings->profile.displayName, "Ada");
  ASSERT_EQ(settings->connections.size(), 1u);
  EXPECT_EQ(settings->connections[0].baseUrl, "https://x");
  // Reading and writing back must give the identical text.
  EXPECT_EQ(write_record(*settings), good_settings);

  // Keys in another order and JSON white space around the value read the same.
  const std::optional<Settings> reordered = read_record<Settings>(
      " \t\r\n{\"connections\":[],\"profile\":{\"displayName\":\"\"},\"version\":1}\n");
  ASSERT_TRUE(reordered.has_value());
  // The output returns to declared order, whatever order and spacing the input had.
  EXPECT_EQ(write_record(*reordered), R"({"version":1,"profile":{"displayName":""},"connections":[]})");
}

TEST(JsonRecord, RefusesAnythingButExactlyTheRecord) {
  // Apart from the two blank texts, each entry is an acceptable record with a single thing wrong,
  // so a failure points to one rule. Repeated keys are refused even when both values agree, and
  // 1.0 and 1e0 are refused although they equal 1, since an integer member accepts only integer
  // notation.
  const std::string refused[] = {
      "\xEF\xBB\xBF" + good_settings,                                    // byte-order mark
      good_settings + "x",                                               // trailing text
      good_settings + "{}",                                              // a second value
      good_settings + "\f",                                              // not JSON white space
      "",                                                                // empty
      " \n ",                                                            // blank
      R"({"version":1,"version":1,"profile":{"displayName":""},"connections":[]})",  // repeated key
      R"({"version":1,"profile":{"displayName":"","displayName":""},"connections":[]})",
      R"({"version":1,"profile":{"displayName":""},"connections":[{"id":"a","id":"a","baseUrl":""}]})",
      R"({"version":1,"profile":{"displayName":""}})",                   // missing key
      R"({"version":1,"profile":{"displayName":""},"connections":[],"extra":0})",  // unknown key
      R"({"version":1,"profile":{"displayName":"","x":null},"connections":[]})",
      R"({"version":"1","profile":{"displayName":""},"connections":[]})",  // text for a number
      R"({"version":1.0,"profile":{"displayName":""},"connections":[]})",  // fraction
      R"({"version":1e0,"profile":{"displayName":""},"connections":[]})",  // exponent
      R"({"version":256,"profile":{"displayName":""},"connections":[]})",  // beyond 8 bits
      R"({"version":-1,"profile":{"displayName":""},"connections":[]})",
      R"({"version":1,"profile":{"displayName":7},"connections":[]})",    // number for a text
      R"({"version":1,"profile":{"displayName":null},"connections":[]})",
      R"({"version":1,"profile":[],"connections":[]})",
      R"({"version":1,"profile":{"displayName":""},"connections":{}})",
      R"([{"version":1,"profile":{"displayName":""},"connections":[]}])",
      R"({"version":1,"profile":{"displayName":"\ud800"},"connections":[]})",  // lone surrogate
      "{\"version\":1,\"profile\":{\"displayName\":\"\xC3\"},\"connections\":[]}",  // bad UTF-8
      R"({"version":1,/* note */"profile":{"displayName":""},"connections":[]})",  // comment
      R"({"version":1,"profile":{"displayName":""},"connections":[],})",  // trailing comma
  };
  for (const std::string& text : refused) {
    EXPECT_FALSE(read_record<Settings>(text).has_value()) << testing::PrintToString(text);
  }
}

TEST(JsonRecord, SignedIntegersKeepTheirRange) {
  // Puts the number into the record as raw JSON, so that a fraction or "true" can be tried too. An
  // empty result means that the whole record was refused.
  const auto expires = [](std::string_view number) {
    const std::optional<Account> account = read_record<Account>(
        R"({"email":"a@b","expires_at":)" + std::string(number) + R"(,"active":true})");
    return account ? std::optional<std::int64_t>(account->expires_at) : std::nullopt;
  };
  EXPECT_EQ(expires("9223372036854775807"), INT64_MAX);
  // The magnitude is one more than INT64_MAX, so this value cannot be read as a positive int64 and
  // then negated.
  EXPECT_EQ(expires("-9223372036854775808"), INT64_MIN);
  // Still fits an unsigned 64-bit integer, so reading it without error is not enough; the member's
  // signed range has to be checked as well.
  EXPECT_EQ(expires("9223372036854775808"), std::nullopt);
  EXPECT_EQ(expires("-9223372036854775809"), std::nullopt);
  EXPECT_EQ(expires("1700000000.5"), std::nullopt);
  EXPECT_EQ(expires("true"), std::nullopt);
}

TEST(JsonRecord, LenientRecordsSkipUnknownMembersButNotRepeatedOnes) {
  // k2 comes before k1 and has its members out of order, so the text written below shows the
  // sorting of both. The unknown member "note" is skipped together with its nested array.
  const std::optional<Transfers> transfers = read_record<Transfers>(
      R"({"k2":{"localDigest":"b","postId":"7","remoteDigest":"c","note":[1]},"k1":{"localDigest":"a"}})");
  ASSERT_TRUE(transfers.has_value());
  ASSERT_EQ(transfers->size(), 2u);
  EXPECT_EQ(transfers->at("k1").postId, std::nullopt);
  EXPECT_EQ(transfers->at("k1").remoteDigest, std::nullopt);
  EXPECT_EQ(transfers->at("k2").postId, "7");
  // Members in ascending byte order of their keys, absent values written as null.
  EXPECT_EQ(write_record(*transfers),
            R"({"k1":{"postId":null,"localDigest":"a","remoteDigest":null},)"
            R"("k2":{"postId":"7","localDigest":"b","remoteDigest":"c"}})");

  // localDigest is a plain field(), so leniency towards unknown members does not excuse its
  // absence.
  EXPECT_FALSE(read_record<Transfers>(R"({"k":{"postId":null}})").has_value());  // required member
  EXPECT_FALSE(read_record<Transfers>(R"({"k":{"localDigest":"a","localDigest":"a"}})").has_value());
  // The repetition is between map keys here. Accepting it would silently lose one of the two
  // records.
  EXPECT_FALSE(read_record<Transfers>(R"({"k":{"localDigest":"a"},"k":{"localDigest":"b"}})").has_value());
  // An optional member may be absent or null, but a value of another type is still an error.
  EXPECT_FALSE(read_record<Transfers>(R"({"k":{"localDigest":"a","postId":5}})").has_value());
  EXPECT_FALSE(read_record<Transfers>(R"([])").has_value());
}

TEST(JsonRecord, WritesStringsWithOnlyTheNecessaryEscapes) {
  Profile profile;
  // The length of 21 bytes is given because the text ends in a zero byte, which a plain literal
  // would cut off.
  profile.displayName = std::string("q\"b\\s/\x7f\xC3\xA7\xF0\x9F\x98\x80\b\f\n\r\t\x01\x1f\0", 21);
  const std::string text = write_record(profile);
  EXPECT_EQ(text, "{\"displayName\":\"q\\\"b\\\\s/\x7f\xC3\xA7\xF0\x9F\x98\x80"
                  "\\b\\f\\n\\r\\t\\u0001\\u001f\\u0000\"}");
  const std::optional<Profile> back = read_record<Profile>(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->displayName, profile.displayName);
}

TEST(JsonRecord, StrictParseKeepsDuplicatesOutAtAnyDepth) {
  EXPECT_TRUE(parse_strict(R"([{"a":1},{"a":2}])").has_value());  // same key in two objects
  // A key may appear again inside its own value; only members of the same object are compared.
  EXPECT_TRUE(parse_strict(R"({"a":{"a":1}})").has_value());
  // The repeated key sits two arrays and one object deep, so checking the outermost object alone
  // would miss it.
  EXPECT_FALSE(parse_strict(R"([[{"x":{"y":1,"y":2}}]])").has_value());
  // A key split over escapes is still the same key.
  EXPECT_FALSE(parse_strict(R"({"ab":1,"a\u0062":2})").has_value());
  // The brackets are balanced and the text is valid JSON, so depth alone decides: 32 nested arrays
  // are accepted and 33 refused.
  EXPECT_FALSE(parse_strict(std::string(33, '[') + std::string(33, ']')).has_value());
  EXPECT_TRUE(parse_strict(std::string(32, '[') + std::string(32, ']')).has_value());
}

}  // namespace
}  // namespace penwise::json
