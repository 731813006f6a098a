/*
 * Checks the news parsing, validation and serialization rules directly, with no service or session
 * involved. A query passes through strict JSON parsing, reading, checking and writing, and a reply
 * through reading, validating and serializing. Reading refuses a wrong shape, such as a missing
 * member or a wrong type, while the later check refuses values out of range or in conflict; the
 * tests keep these two kinds of failure apart. Accepted input is compared with the exact text
 * written back, so member order and dropped members are part of what is fixed here.
 */
#include "news/news_records.h"

#include "platform/json_record.h"

#include <gtest/gtest.h>

#include <string>

namespace penwise {
namespace {

// Text that isn't strict JSON and JSON of the wrong shape both end as nullopt, so `outcome`
// reports "read" for either.
std::optional<NewsQuery> query(std::string_view text) {
  const auto value = json::parse_strict(text);
  if (!value) return std::nullopt;
  return read_news_query(*value);
}

// What the command makes of a query argument: the shell's refusal ("read"), the query check's
// sentence, or the body the service receives.
std::string outcome(std::string_view text) {
  const auto read = query(text);
  if (!read) return "read";
  // Only the verdict is used here. The body is written from `read` after the check has passed, so
  // a JSON result in the table means that both stages accepted the query.
  auto prepared = prepare_news_query(*read, "https://news.example.com/api/penwise/news/");
  if (!prepared) return std::string(prepared.error());
  return write_news_query(*read);
}

TEST(NewsQuery, ReadCheckAndForward) {
  const std::string invalid(kNewsQueryInvalid);
  const std::string q100(100, 'a');
  // These two show that length is counted in UTF-16 units, where the emoji takes two. 98 letters
  // plus the emoji make 100 units and pass, although they are 102 bytes; 99 letters plus the emoji
  // make 101 units and fail, although they are only 100 characters.
  const std::string emoji99 = std::string(98, 'a') + "\xF0\x9F\x98\x80";
  const std::string emoji100 = std::string(99, 'a') + "\xF0\x9F\x98\x80";
  // "read" marks a wrong shape: 12.0 and -1 aren't unsigned integers, `topics` may not be null
  // though `q` may, and unknown members are refused. The sentence marks a readable query that
  // breaks a rule: a limit outside 1 to 30, an offset above 200, control characters, nine terms,
  // three languages. `category` excludes topics and `q` excludes terms, but an empty array beside
  // them is fine. Repeated topics are forwarded as they are.
  const struct {
    std::string input, expected;
  } cases[] = {
      {"{}", R"({"topics":[],"terms":[],"languages":[]})"},
      {R"({"q":null,"category":null,"limit":null,"offset":null})", R"({"topics":[],"terms":[],"languages":[]})"},
      {R"({"offset":24,"limit":12,"languages":["tr"],"category":"spor/futbol","q":"maç"})",
       R"({"q":"maç","category":"spor/futbol","topics":[],"terms":[],"languages":["tr"],"limit":12,"offset":24})"},
      {R"({"topics":["a","a"],"terms":[]})", R"({"topics":["a","a"],"terms":[],"languages":[]})"},
      {R"({"terms":["iki kelime","ş"]})", R"({"topics":[],"terms":["iki kelime","ş"],"languages":[]})"},
      {R"({"limit":0})", invalid},
      {R"({"limit":31})", invalid},
      {R"({"offset":201})", invalid},
      {R"({"limit":12.0})", "read"},
      {R"({"limit":-1})", "read"},
      {R"({"topics":null})", "read"},
      {R"({"page":1})", "read"},
      {R"([])", "read"},
      {R"({"q":"   "})", invalid},
      {"{\"q\":\"a\\tb\"}", invalid},
      {"{\"q\":\"a\\u0085b\"}", invalid},
      {"{\"q\":\"" + q100 + "\"}", R"({"q":")" + q100 + R"(","topics":[],"terms":[],"languages":[]})"},
      {"{\"q\":\"" + q100 + "a\"}", invalid},
      {"{\"q\":\"" + emoji99 + "\"}", R"({"q":")" + emoji99 + R"(","topics":[],"terms":[],"languages":[]})"},
      {"{\"q\":\"" + emoji100 + "\"}", invalid},
      {R"({"category":"spor/"})", invalid},
      {R"({"category":"Spor"})", invalid},
      {R"({"category":"a//b"})", invalid},
      {R"({"category":"spor","topics":[]})", R"({"category":"spor","topics":[],"terms":[],"languages":[]})"},
      {R"({"category":"spor","topics":["a"]})", invalid},
      {R"({"q":"a","terms":["b"]})", invalid},
      {R"({"terms":["a-b"]})", invalid},
      {R"({"terms":["a\u00a0b"]})", invalid},
      {R"({"terms":["a","b","c","d","e","f","g","h","i"]})", invalid},
      {R"({"languages":["tr","en","de"]})", invalid},
      {R"({"languages":["TR"]})", invalid},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.input), c.expected) << c.input;
}

TEST(NewsRules, PublisherAddresses) {
  // Accepted addresses come back normalised: the host in lower case, the default port 443 dropped,
  // non-ASCII names in punycode. An upper-case scheme is refused even though URL parsers normally
  // accept it. Also refused are IP addresses, single-label and local names, other ports, user
  // names and spaces, including the ideographic space U+3000. Two literals are split in the middle
  // because a hex escape would otherwise swallow the following "c" or "b" as another digit.
  const struct {
    std::string_view input;
    std::optional<std::string_view> kept;
  } cases[] = {
      {"https://News.Example.com/a?b#c", "https://news.example.com/a?b#c"},
      {"https://example.com./x", "https://example.com./x"},
      {"https://example.com:443/", "https://example.com/"},
      {"https://b\xC3\xBC" "cher.de/", "https://xn--bcher-kva.de/"},
      {"HTTPS://example.com/", std::nullopt},
      {"http://example.com/", std::nullopt},
      {"https://93.184.216.34/", std::nullopt},
      {"https://[::1]/", std::nullopt},
      {"https://intranet/", std::nullopt},
      {"https://printer.local/", std::nullopt},
      {"https://router.home.arpa/", std::nullopt},
      {"https://a.localhost/", std::nullopt},
      {"https://a.internal/", std::nullopt},
      {"https://example.com:8443/", std::nullopt},
      {"https://user@example.com/", std::nullopt},
      {"https://a..example.com/", std::nullopt},
      {"https://example.com/a b", std::nullopt},
      {"https://example.com/a\xE3\x80\x80" "b", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto url = parse_publisher_url(c.input);
    // Both sides become optional strings, so a refused address compares equal to an expected
    // nullopt.
    EXPECT_EQ(url ? std::optional<std::string>(url->href()) : std::nullopt,
              c.kept ? std::optional<std::string>(*c.kept) : std::nullopt)
        << c.input;
  }
}

// The feed's dates are the dates a citation keeps: no leap second, at most nine fraction digits.
TEST(NewsRules, OneDateRuleWithTheCitations) {
  // Covers the limits that still pass: nine fraction digits, 29 February in a leap year and the
  // offset -00:00.
  for (const std::string_view date : {"2026-03-01T08:00:00Z", "2026-03-01T08:00:00.123456789+03:00",
                                      "2024-02-29T23:59:59-00:00"}) {
    EXPECT_TRUE(is_news_date(date)) << date;
  }
  // Each date breaks one rule: second 60, ten fraction digits, lower-case t or z, 30 February, a
  // space for the T, or no zone.
  for (const std::string_view date : {"2016-12-31T23:59:60Z", "2026-03-01T08:00:00.1234567891Z",
                                      "2026-03-01t08:00:00Z", "2026-03-01T08:00:00z", "2026-02-30T08:00:00Z",
                                      "2026-03-01 08:00:00Z", "2026-03-01T08:00:00"}) {
    EXPECT_FALSE(is_news_date(date)) << date;
  }
}

TEST(NewsRules, SlugsIdsAndTexts) {
  EXPECT_TRUE(is_slug_path("spor/futbol_1-a"));
  // Slug paths and ids share the same bound: 120 characters pass and 121 fail.
  EXPECT_TRUE(is_slug_path(std::string(120, 'a')));
  EXPECT_FALSE(is_slug_path(std::string(121, 'a')));
  EXPECT_FALSE(is_slug_path("/spor"));
  EXPECT_FALSE(is_slug_path(""));
  EXPECT_TRUE(is_news_id(std::string(120, 'Z')));
  EXPECT_FALSE(is_news_id(std::string(121, 'Z')));
  EXPECT_FALSE(is_news_id("a.b"));
  EXPECT_FALSE(is_news_id(""));
  // Control characters are refused beyond ASCII too: 0x7F is DEL, and the bytes C2 9F encode
  // U+009F.
  EXPECT_FALSE(valid_news_text("a\x7F", 10));
  EXPECT_FALSE(valid_news_text("a\xC2\x9F", 10));
  // The maximum is inclusive and surrounding spaces count, so " a " needs 3.
  EXPECT_TRUE(valid_news_text(" a ", 3));
  EXPECT_FALSE(valid_news_text(" a ", 2));
}

// 64 lower-case hex digits, the form validation accepts. Tests that only read a reply get by with
// the scope "a", since reading doesn't check the form.
constexpr std::string_view kScope = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(NewsReplies, CategoriesReadCheckedAndWritten) {
  const std::string scope(kScope);
  // Unlike a query, a reply may carry unknown members at either level; they are skipped and don't
  // come back in the output.
  const auto read = read_categories(R"({"extra":{"deep":[1]},"categories":[{"name":"Spor","slug":"spor","x":1}],)"
                                    R"("accountScope":")" + scope + R"("})");
  ASSERT_TRUE(read);
  EXPECT_TRUE(validate_categories(*read));
  EXPECT_EQ(serialize_categories(*read),
            R"({"accountScope":")" + scope + R"(","categories":[{"slug":"spor","name":"Spor"}],"tariffEnabled":false})");
  // A missing `tariffEnabled` is read as false, as above, but an explicit null is a wrong type.
  EXPECT_FALSE(read_categories(R"({"accountScope":")" + scope + R"(","categories":[],"tariffEnabled":null})"));
  EXPECT_FALSE(read_categories(R"({"accountScope":"a","accountScope":"b","categories":[]})"));
  EXPECT_FALSE(read_categories(R"({"accountScope":"a","categories":[]} x)"));
  EXPECT_FALSE(read_categories(R"({"categories":[]})"));
  // Whitespace after the object is allowed; other trailing text, like the x above, is not.
  EXPECT_TRUE(read_categories(R"({"accountScope":"a","categories":[]})" "\r\n\t "));

  // True only when the reply can be read and validation then refuses it. An unreadable reply gives
  // false, so a typo in a test body can't pass for a failed rule.
  const auto invalid = [](const std::string& categories, const std::string& account) {
    const auto reply = read_categories(R"({"accountScope":")" + account + R"(","categories":)" + categories + "}");
    return reply && !validate_categories(*reply);
  };
  // The length of 64 is right here; the capital A is what fails.
  EXPECT_TRUE(invalid("[]", std::string(63, 'a') + "A"));
  EXPECT_TRUE(invalid(R"([{"slug":"a","name":"A"},{"slug":"a","name":"B"}])", scope));
  EXPECT_FALSE(invalid("[]", scope));
}

// Nesting of 128 levels inside an unknown member is read; 129 is not.
TEST(NewsReplies, DepthLimit) {
  const auto nested = [](std::size_t levels) {
    // The reply object itself is one level.
    return R"({"accountScope":"a","categories":[],"x":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') +
           "}";
  };
  // The object plus 127 arrays make 128 levels; one more array goes over the limit.
  EXPECT_TRUE(read_categories(nested(128)));
  EXPECT_FALSE(read_categories(nested(129)));
}

// `extra` is spliced in before the closing brace, so it must begin with a comma.
std::string article(std::string id, std::string extra = "") {
  return R"({"id":")" + id + R"(","title":"Başlık","summary":"Özet","sourceName":"Gazete",)"
         R"("sourceUrl":"https://gazete.example.com/)" + id + R"(","category":"spor")" + extra + "}";
}

// `next` and `usage` are raw JSON text, which lets tests pass null, -1 or 1.5 without quotes. An
// empty `usage` stands for all counts at zero.
std::string page(const std::string& articles, std::string next = "null", std::string usage = "") {
  if (usage.empty()) usage = R"({"countedSummaries":0,"summariesInCurrentBatch":0,"chargedPlinks":0})";
  return R"({"articles":[)" + articles + R"(],"nextOffset":)" + next + R"(,"usage":)" + usage + "}";
}

TEST(NewsReplies, PageReadCheckedAndWritten) {
  const auto read = read_news_page(
      page(article("a1", R"(,"language":null,"extra":"x")") + "," + article("a2", R"(,"publishedAt":"2026-01-02T03:04:05Z","language":"tr")"),
           "12"));
  ASSERT_TRUE(read);
  EXPECT_TRUE(validate_news_page(*read, 12, 0));
  // The two optional members are written differently when absent: `publishedAt` comes back as
  // null, while a null `language` is left out.
  EXPECT_EQ(serialize_news_page(*read),
            R"({"articles":[{"id":"a1","title":"Başlık","summary":"Özet","sourceName":"Gazete",)"
            R"("sourceUrl":"https://gazete.example.com/a1","publishedAt":null,"category":"spor"},)"
            R"({"id":"a2","title":"Başlık","summary":"Özet","sourceName":"Gazete",)"
            R"("sourceUrl":"https://gazete.example.com/a2","publishedAt":"2026-01-02T03:04:05Z","category":"spor",)"
            R"("language":"tr"}],"nextOffset":12,)"
            R"("usage":{"countedSummaries":0,"summariesInCurrentBatch":0,"chargedPlinks":0}})");

  // False for a failed read as well as a failed check, so cases that must fail at reading call
  // `read_news_page` directly further down.
  const auto checked = [](const std::string& body, std::uint64_t limit, std::uint64_t offset) {
    const auto reply = read_news_page(body);
    return reply && validate_news_page(*reply, limit, offset).ok();
  };
  // `twelve` gets n0 to n11 and `thirteen` only n12, without a leading comma; the comma is added
  // where the two are joined.
  std::string twelve, thirteen;
  for (int i = 0; i < 13; ++i) {
    (i < 12 ? twelve : thirteen) += (i == 0 || i == 12 ? "" : ",") + article("n" + std::to_string(i));
  }
  EXPECT_TRUE(checked(page(twelve), 12, 0));
  EXPECT_FALSE(checked(page(twelve + "," + thirteen), 12, 0));
  // The next offset must equal offset plus limit and stay within 200. 24 isn't 0 + 12; 204 is 192
  // + 12 but too large; 200 is 188 + 12 and just fits.
  EXPECT_FALSE(checked(page("", "24"), 12, 0));
  EXPECT_FALSE(checked(page("", "204"), 12, 192));
  EXPECT_TRUE(checked(page("", "200"), 12, 188));
  EXPECT_FALSE(checked(page(article("a") + "," + article("a")), 12, 0));
  EXPECT_FALSE(checked(page(article("a", R"(,"publishedAt":"2016-12-31T23:59:60Z")")), 12, 0));
  EXPECT_FALSE(checked(page(article("a", R"(,"publishedAt":"2026-01-02T03:04:05.1234567890Z")")), 12, 0));
  EXPECT_FALSE(checked(page("", "null", R"({"countedSummaries":0,"summariesInCurrentBatch":0,"chargedPlinks":2})"), 12, 0));
  EXPECT_FALSE(checked(page("", "null", R"({"countedSummaries":0,"summariesInCurrentBatch":100,"chargedPlinks":0})"), 12, 0));
  // Three counted summaries can't come from a page of two articles.
  EXPECT_FALSE(checked(page(article("a") + "," + article("b"), "null",
                            R"({"countedSummaries":3,"summariesInCurrentBatch":0,"chargedPlinks":0})"),
                       12, 0));
  // The next offset is an unsigned integer, so a negative or fractional one already fails at
  // reading.
  EXPECT_FALSE(read_news_page(page(article("a"), "-1")));
  EXPECT_FALSE(read_news_page(page(article("a"), "1.5")));
}

}  // namespace
}  // namespace penwise
