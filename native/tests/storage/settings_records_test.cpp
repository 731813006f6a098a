// The field rules of the settings records, the strict reading of "settings.json" and the text form
// of the records and views.

#include "platform/json_record.h"
#include "storage/settings.h"
#include "storage/settings_records.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <string>
#include <vector>

namespace penwise {
namespace {

// A character whose byte count, UTF-16 unit count and character count all differ (4, 2 and 1), so
// the length rows below fail if a limit is measured in the wrong one.
const std::string kEmoji = "\xF0\x9F\x98\x80";  // U+1F600: 4 bytes, 2 UTF-16 units
// No-break space, U+00A0: white space by Unicode's definition but not by an ASCII test. It must be
// trimmed from a setting text and refused inside an email address.
const std::string kNbsp = "\xC2\xA0";
// Both references have the accepted form, "cred-" and 32 lower-case hexadecimal digits, and differ
// from each other, so two connections can hold them without tripping the repeated-reference check.
const std::string kRefA = "cred-0123456789abcdef0123456789abcdef";
const std::string kRefB = "cred-fedcba9876543210fedcba9876543210";

// Flattens a result to one string so that a table row can state either outcome. The "ok:" prefix
// keeps an accepted text apart from an error sentence, and an accepted empty text ("ok:") apart
// from an empty string.
template <class T>
std::string answer(const Result<T>& result) {
  return result ? std::string("ok:") + std::string(*result) : result.error();
}

// Builds the expected side in the same form as answer(); the two prefixes must stay identical.
std::string ok(std::string_view text) { return "ok:" + std::string(text); }

// Trimming comes before the other checks: line breaks at the ends disappear, while one left inside
// is refused. An empty, an overlong and a control-bearing text all share one sentence; a value
// that is not a string gets another. The limit is 80 UTF-16 units, so 78 letters and one emoji (78
// + 2) just fit.
TEST(ValidateSettingText, OneRowPerRule) {
  struct Case {
    boost::json::value value;
    // Matters for a text that is empty after trimming: three spaces are accepted as "" when this
    // is true and refused when it is false.
    bool allow_empty;
    std::string expected;
  } cases[] = {
      {nullptr, true, std::string(kSettingTextInvalid)},  // a missing key reads as null
      {5, true, std::string(kSettingTextInvalid)},
      {boost::json::array{}, true, std::string(kSettingTextInvalid)},
      {"   ", true, ok("")},
      {"   ", false, std::string(kSettingTextTooLong)},
      {"", false, std::string(kSettingTextTooLong)},
      {"\t\n Ada Lovelace \r\n", false, ok("Ada Lovelace")},
      {(kNbsp + "Ada" + "\xE3\x80\x80").c_str(), false, ok("Ada")},  // Unicode white space is trimmed too
      {"Ada\nLovelace", false, std::string(kSettingTextTooLong)},
      {"Ada\x7F", false, std::string(kSettingTextTooLong)},
      {"Ada\xC2\x80", false, ok("Ada\xC2\x80")},  // C1 controls are not refused here
      {(std::string(78, 'a') + kEmoji).c_str(), false, ok(std::string(78, 'a') + kEmoji)},  // 80 units
      {(std::string(79, 'a') + kEmoji).c_str(), false, std::string(kSettingTextTooLong)},  // 81 units
      {[] {
         std::string s;
         // Two bytes but one unit per letter, so a limit that counted bytes would see 160 and
         // refuse a text that has to pass.
         for (int i = 0; i < 80; ++i) s += "\xC4\x9F";  // 80 × "ğ": 160 bytes, 80 units
         return boost::json::value(s);
       }(),
       false, [] {
         std::string s;
         for (int i = 0; i < 80; ++i) s += "\xC4\x9F";
         return ok(s);
       }()},
  };
  for (const Case& c : cases) {
    // The value is printed as JSON on failure, which makes control characters visible as escapes
    // and works for the null, number and array rows too.
    EXPECT_EQ(answer(validate_setting_text(c.value, c.allow_empty)), c.expected) << boost::json::serialize(c.value);
  }
}

// The order is the reverse of the setting text's: a control character at either end refuses the
// key, because it is looked for before trimming could remove it. Plain spaces at the ends are
// still trimmed, and a key of nothing but spaces is accepted as empty.
TEST(ValidateApiKey, LimitsAndControlsBeforeTrimming) {
  std::string emoji_key;
  // 8,192 emoji of 2 units make exactly 16,384 units, the limit, though they take 32,768 bytes;
  // one more letter tips the key over.
  for (int i = 0; i < 8192; ++i) emoji_key += kEmoji;
  struct Case {
    std::string key;
    std::string expected;
  } cases[] = {
      {std::string(16384, 'k'), ok(std::string(16384, 'k'))},
      {std::string(16385, 'k'), std::string(kApiKeyTooLong)},
      {emoji_key, ok(emoji_key)},                         // 16,384 units
      {emoji_key + "k", std::string(kApiKeyTooLong)},     // 16,385 units
      {"  sk-123  ", ok("sk-123")},
      {"     ", ok("")},
      {"sk-123\n", std::string(kApiKeyTooLong)},          // refused, not trimmed
      {"\tsk-123", std::string(kApiKeyTooLong)},
      {"sk-\x7F" "123", std::string(kApiKeyTooLong)},
      {"", ok("")},
  };
  // The message is cut to 40 bytes because some keys run to thousands. For the emoji keys that is
  // ten whole characters, so the cut does not split one.
  for (const Case& c : cases) EXPECT_EQ(answer(validate_api_key(c.key)), c.expected) << c.key.substr(0, 40);
}

TEST(ValidateApiUrl, NormalisedAddressOrTheAddressSentence) {
  // Every refusal gives this same sentence, whichever rule was broken.
  const std::string bad(kApiUrlInvalid);
  struct Case {
    std::string address;
    std::string expected;
  } cases[] = {
      {"https://api.example.com/v1/", ok("https://api.example.com/v1")},
      {"https://api.example.com/v1///", ok("https://api.example.com/v1")},
      {"https://API.Example.COM", ok("https://api.example.com")},
      {"https://api.example.com:443/v1", ok("https://api.example.com/v1")},
      {"https://api.example.com:8443/", ok("https://api.example.com:8443")},
      {"https://api.example.com/a/../b/./c", ok("https://api.example.com/b/c")},
      {"https://b\xC3\xBC" "cher.example/v1", ok("https://xn--bcher-kva.example/v1")},
      {"https://api.example.com/v1 x", bad},  // a space inside
      {"  https://api.example.com/v1  ", ok("https://api.example.com/v1")},
      {"https:api.example.com", ok("https://api.example.com")},  // as the page's URL parser reads it
      {"http://localhost:11434", ok("http://localhost:11434")},
      {"http://LOCALHOST:11434/api/", ok("http://localhost:11434/api")},
      {"http://127.0.0.1:8080/v1", ok("http://127.0.0.1:8080/v1")},
      {"http://127.1/", ok("http://127.0.0.1")},  // the parser's own IPv4 form decides
      {"http://[::1]:1234", ok("http://[::1]:1234")},
      {"http://[0:0::1]/", ok("http://[::1]")},
      {"http://example.com/v1", bad},
      {"http://127.0.0.2/", bad},
      {"http://localhost.example.com/", bad},
      {"ftp://api.example.com", bad},
      {"api.example.com", bad},
      {"https://", bad},
      {"https://user@api.example.com", bad},
      {"https://:secret@api.example.com", bad},
      {"https://api.example.com/v1?", bad},
      {"https://api.example.com/v1?x=1", bad},
      {"https://api.example.com/v1#", bad},
      {"https://api.example.com/\tv1", bad},
      {"https://api.example.com/\x7F", bad},
      {"", bad},
      {"   ", bad},
      {"https://a.example/" + std::string(2048 - 18, 'p'), ok("https://a.example/" + std::string(2048 - 18, 'p'))},
      {"https://a.example" + std::string(2048 - 17 + 1, ' '), bad},  // 2,049 units, most of them spaces
  };
  for (const Case& c : cases) EXPECT_EQ(answer(validate_api_url(c.address)), c.expected) << c.address.substr(0, 60);
}

// Nothing is trimmed here, unlike the other validators: a single trailing space makes the address
// invalid. No dot is required after the at sign, so "a@b" passes, and letters outside ASCII are
// allowed on both sides.
TEST(IsValidEmail, OneAtWithSomethingOnBothSidesAndNoWhiteSpace) {
  // 100 + 1 + 219 = 320 bytes, the longest address accepted.
  const std::string at_320 = std::string(100, 'a') + "@" + std::string(219, 'b');
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {"ada@example.com", true},
      {"\xC4\x9F@\xC3\xBC", true},
      {"a@b", true},
      {at_320, true},
      {at_320 + "c", false},  // 321 bytes
      {"@", false},
      {"@example.com", false},
      {"ada@", false},
      {"ada@b@c", false},
      {"ada", false},
      {"a da@example.com", false},
      {"ada@example.com ", false},
      {"a\tda@example.com", false},
      {"ada" + kNbsp + "@example.com", false},
      {"ada@example\xE2\x80\xA8" "com", false},  // U+2028
      {"ada\xC2\x85@example.com", false},        // U+0085
      {"ada\xC2\x9F@example.com", false},        // C1 control
      {"ada\x7F@example.com", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_valid_email(c.text), c.valid) << c.text;
}

// A connection whose name, provider and address are valid and already normalised, so a row that
// changes one part fails for that part alone.
StoredConnection connection(std::string id, std::string ref) {
  return {std::move(id), "Bağlantı", "openai", "https://api.openai.com/v1", std::move(ref)};
}

// Gives a distinct, well-formed reference for each index: 0 ends in ...01 and 20 ends in ...15,
// since 21 is 15 in hexadecimal.
std::string ref_number(int i) {
  // 32 digits and the terminating zero. Widening the format without this array would truncate the
  // reference.
  char digits[33];
  std::snprintf(digits, sizeof digits, "%032x", i + 1);
  return "cred-" + std::string(digits);
}

// Field faults get the sentence of their field; faults of the record as a whole (version, count,
// reserved or repeated id, malformed or repeated reference) get the unreadable sentence. Rows with
// two faults pin down which check comes first, so reordering the validator changes the answers
// here.
TEST(ValidateSettings, OneRowPerSentenceInTheOrderOfTheChecks) {
  const std::string whole(kSettingsUnreadable);
  // Leaves version and profile at their defaults, which must themselves be valid; otherwise every
  // row built from it would fail for the wrong reason.
  const auto with = [](std::vector<StoredConnection> list) {
    StoredSettings s;
    s.connections = std::move(list);
    return s;
  };
  StoredSettings version_2;
  version_2.version = 2;
  StoredSettings too_many;
  // Ids and references are all different, so the count of 21 is the one thing that can be refused.
  for (int i = 0; i < 21; ++i) too_many.connections.push_back(connection("c" + std::to_string(i), ref_number(i)));
  StoredSettings bad_display;
  bad_display.profile.display_name = "Ada\nLovelace";

  auto bad_provider = connection("a", kRefA);
  // Provider names are compared with case, so this is not taken for "openai".
  bad_provider.provider = "OpenAI";
  auto bad_name = connection("a", kRefA);
  bad_name.name = "  ";
  auto bad_url = connection("a", kRefA);
  bad_url.base_url = "http://api.example.com";
  // Two faults at once: the reserved id alone gives the unreadable sentence, but the provider
  // sentence is expected, so the provider is checked before the id is compared with the reserved
  // one.
  auto reserved_bad_provider = connection("penwise-account", kRefA);
  reserved_bad_provider.provider = "Gateway";
  // The form of the id is checked before the provider, so the id sentence has to win over the bad
  // provider.
  auto bad_id_and_provider = connection("a_b", kRefA);
  bad_id_and_provider.provider = "nope";

  struct Case {
    std::string what;
    StoredSettings settings;
    std::string expected;
  } cases[] = {
      {"version 2", version_2, whole},
      {"21 connections", too_many, whole},
      {"display name", bad_display, std::string(kSettingTextTooLong)},
      {"empty id", with({connection("", kRefA)}), std::string(kConnectionIdInvalid)},
      {"id with _", with({connection("a_b", kRefA)}), std::string(kConnectionIdInvalid)},
      {"id of 81 bytes", with({connection(std::string(81, 'a'), kRefA)}), std::string(kConnectionIdInvalid)},
      {"id before provider", with({bad_id_and_provider}), std::string(kConnectionIdInvalid)},
      {"provider in another case", with({bad_provider}), std::string(kProviderInvalid)},
      {"blank name", with({bad_name}), std::string(kSettingTextTooLong)},
      {"plain http", with({bad_url}), std::string(kApiUrlInvalid)},
      {"reserved id", with({connection("penwise-account", kRefA)}), whole},
      {"reserved id after provider", with({reserved_bad_provider}), std::string(kProviderInvalid)},
      {"upper-case reference", with({connection("a", "cred-0123456789ABCDEF0123456789ABCDEF")}), whole},
      {"session reference", with({connection("a", "penwise-session-0123456789abcdef0123456789abcdef")}), whole},
      {"repeated id", with({connection("a", kRefA), connection("a", kRefB)}), whole},
      {"repeated reference", with({connection("a", kRefA), connection("b", kRefA)}), whole},
  };
  for (const Case& c : cases) {
    const auto result = validate_settings(c.settings);
    EXPECT_EQ(result ? "ok" : result.error(), c.expected) << c.what;
  }

  // The other side of the limit: twenty connections are still accepted.
  StoredSettings twenty;
  for (int i = 0; i < 20; ++i) twenty.connections.push_back(connection("c" + std::to_string(i), ref_number(i)));
  EXPECT_TRUE(validate_settings(twenty));
}

// Validation answers a cleaned copy: texts trimmed, addresses normalised, while ids, providers and
// references come through as they were.
TEST(ValidateSettings, AnswersTheNormalisedRecord) {
  StoredSettings settings;
  settings.profile.display_name = "  Ada  ";
  settings.connections = {
      {"one", "\tYerel\n", "custom", "http://LOCALHOST:11434/", kRefA},
      {"two", "OpenAI", "openai", "https://API.openai.com:443/v1/", kRefB},
  };
  const auto result = validate_settings(settings);
  // Stops the test here on failure, because the lines below dereference the result.
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->profile.display_name, "Ada");
  EXPECT_EQ(result->connections[0], (StoredConnection{"one", "Yerel", "custom", "http://localhost:11434", kRefA}));
  EXPECT_EQ(result->connections[1], (StoredConnection{"two", "OpenAI", "openai", "https://api.openai.com/v1", kRefB}));
  EXPECT_EQ(settings.profile.display_name, "  Ada  ");  // the caller's record is untouched
}

// Quotes and backslashes are escaped; slashes and characters outside ASCII are written as they
// are. Keys follow the order of the fields, with no white space between them.
TEST(StoredSettingsText, CompactInFieldOrderWithOnlyTheNecessaryEscapes) {
  StoredSettings settings;
  settings.profile.display_name = "Ada \"Çağ\" \\ 😀";
  settings.connections = {{"c-1", "Yerel/ağ", "custom", "http://localhost:11434/api", kRefA}};
  const std::string text = json::write_record(settings);
  EXPECT_EQ(text,
            "{\"version\":1,\"profile\":{\"displayName\":\"Ada \\\"Çağ\\\" \\\\ 😀\"},\"connections\":[{\"id\":\"c-1\","
            "\"name\":\"Yerel/ağ\",\"provider\":\"custom\",\"baseUrl\":\"http://localhost:11434/api\",\"credentialRef\":"
            "\"" + kRefA + "\"}]}");
  // The values above are already in normalised form, so the record must come back equal from the
  // strict reader.
  const auto back = parse_stored_settings(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, settings);

  // The account's keys are written with underscores, unlike the camel-case keys of the settings.
  const Account account{"ada@example.com", 1893456000, "penwise-session-0123456789abcdef0123456789abcdef"};
  EXPECT_EQ(json::write_record(account),
            "{\"email\":\"ada@example.com\",\"expires_at\":1893456000,"
            "\"credential_ref\":\"penwise-session-0123456789abcdef0123456789abcdef\"}");
}

// Here every refusal gives the unreadable sentence, even for a bad name, where validate_settings
// would answer with the sentence of the field.
TEST(ParseStoredSettings, RefusesEverythingButOneValidRecord) {
  // The text is assembled by hand rather than with write_record, so a mistake shared by writer and
  // reader cannot hide.
  const auto conn_of = [](std::string id, std::string ref) {
    return "{\"id\":\"" + id + "\",\"name\":\"A\",\"provider\":\"openai\",\"baseUrl\":\"https://x.example\","
           "\"credentialRef\":\"" + ref + "\"}";
  };
  const std::string conn = conn_of("a", kRefA);
  const std::string valid = "{\"version\":1,\"profile\":{\"displayName\":\"\"},\"connections\":[" + conn + "]}";
  std::string many = "{\"version\":1,\"profile\":{\"displayName\":\"\"},\"connections\":[";
  for (int i = 0; i < 21; ++i) {
    // A comma goes before every entry but the first; a stray one would make the text malformed and
    // refuse it before the count of 21 mattered.
    if (i) many += ',';
    many += "{\"id\":\"c" + std::to_string(i) +
            "\",\"name\":\"A\",\"provider\":\"openai\",\"baseUrl\":\"https://x.example\",\"credentialRef\":\"" +
            ref_number(i) + "\"}";
  }
  many += "]}";
  // Changes the first occurrence in the valid text. A fragment that is not found makes
  // std::string::replace throw, so a misspelt row fails instead of testing the unchanged text.
  // Replacing "]" works as an append, because the only one closes the connections.
  const auto replace = [&](std::string from, std::string to) {
    std::string text = valid;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // Most rows make one change to a readable text. Version 257 has 1 in its low 8 bits, so
  // narrowing it before the check would let it pass as version 1. The last row pads with spaces,
  // which are allowed after the record, so its size alone refuses it.
  struct Case {
    std::string what;
    std::string text;
    bool readable;
  } cases[] = {
      {"compact", valid, true},
      {"JSON white space around", " \t\r\n" + valid + "\n\r\t ", true},
      {"byte-order mark", "\xEF\xBB\xBF" + valid, false},
      {"trailing text", valid + "x", false},
      {"a second value", valid + "{}", false},
      {"empty", "", false},
      {"blank", "  \n", false},
      {"extra top-level key", replace("\"version\":1", "\"version\":1,\"x\":0"), false},
      {"extra profile key", replace("\"displayName\":\"\"", "\"displayName\":\"\",\"x\":0"), false},
      {"extra connection key", replace("\"id\":\"a\"", "\"id\":\"a\",\"apiKey\":\"sk\""), false},
      {"repeated key", replace("\"version\":1", "\"version\":1,\"version\":1"), false},
      {"missing connections", "{\"version\":1,\"profile\":{\"displayName\":\"\"}}", false},
      {"version as text", replace("\"version\":1", "\"version\":\"1\""), false},
      {"version with a fraction", replace("\"version\":1", "\"version\":1.0"), false},
      {"version 2", replace("\"version\":1", "\"version\":2"), false},
      {"version beyond 8 bits", replace("\"version\":1", "\"version\":257"), false},
      {"number where text is due", replace("\"name\":\"A\"", "\"name\":1"), false},
      {"21 connections", many, false},
      {"reserved id", replace("\"id\":\"a\"", "\"id\":\"penwise-account\""), false},
      {"upper-case reference", replace(kRefA, "cred-0123456789ABCDEF0123456789ABCDEF"), false},
      {"shared id", replace("]", "," + conn_of("a", kRefB) + "]"), false},
      {"shared reference", replace("]", "," + conn_of("b", kRefA) + "]"), false},
      {"two connections", replace("]", "," + conn_of("b", kRefB) + "]"), true},
      {"invalid name", replace("\"name\":\"A\"", "\"name\":\"A\\u0001\""), false},
      {"over 1,500,000 bytes", valid + std::string(1'500'001 - valid.size(), ' '), false},
  };
  for (const Case& c : cases) {
    const auto result = parse_stored_settings(c.text);
    EXPECT_EQ(result ? std::string("readable") : result.error(),
              c.readable ? std::string("readable") : std::string(kSettingsUnreadable))
        << c.what;
  }
}

// Without an account the key is missing altogether, not written as null. Connections show hasKey
// in place of the credential reference.
TEST(SettingsViewJson, LeavesAnAbsentAccountOut) {
  SettingsView view;
  view.profile.display_name = "Ada";
  // The account's own connection carries the id that stored settings may not use, and its address
  // is the given one with "/v1" added.
  view.connections = {account_connection("https://api.test.invalid"),
                      {"a", "A", "openai", "https://x.example", true}};
  EXPECT_EQ(boost::json::serialize(to_json(view)),
            "{\"version\":1,\"profile\":{\"displayName\":\"Ada\"},\"connections\":["
            "{\"id\":\"penwise-account\",\"name\":\"Morvane hesabı\",\"provider\":\"gateway\","
            "\"baseUrl\":\"https://api.test.invalid/v1\",\"hasKey\":true},"
            "{\"id\":\"a\",\"name\":\"A\",\"provider\":\"openai\",\"baseUrl\":\"https://x.example\",\"hasKey\":true}]}");
  view.account = AccountSummary{"ada@example.com", 1893456000};
  // at() throws if the key is missing. Comparing parsed values leaves the order of the two keys
  // open, but an extra member, such as a credential reference, would fail the test.
  EXPECT_EQ(to_json(view).at("account"), boost::json::parse(R"({"email":"ada@example.com","expiresAt":1893456000})"));
}

}  // namespace
}  // namespace penwise
