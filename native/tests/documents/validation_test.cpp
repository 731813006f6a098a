/*
 * Pins down which documents, files, workspaces and save requests the back end accepts and which
 * sentence it answers when it refuses. Most tests are tables: a helper builds a valid sample, a
 * row changes one thing, and outcome turns the Result into text to compare with the expected
 * sentence. The samples build on each other, from news source to document to document file or
 * workspace, so a rule tightened at the bottom also breaks the tables above it. Rows often sit on
 * both sides of a limit, and some break two rules at once to fix which check speaks first.
 */
#include "documents/validation.h"
#include "export/html_export.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <functional>
#include <string>
#include <vector>

namespace penwise {
namespace {

namespace json = boost::json;

// The value that outcome gives for success, so that passing and refused rows can share one column.
constexpr const char* kPass = "";
// The sentences are compared whole, so rewording one in the back end means changing it here as
// well.
constexpr const char* kTooLarge = "Dosya boyutu sınırı aşıldı.";
constexpr const char* kTooDeep = "Belge yapısı çok derin.";
constexpr const char* kUnreadable = "Belge JSON kaydı okunamadı.";
constexpr const char* kTooManyValues = "Belge yapısı çok büyük.";
// For a document id this means a wrong type or too great a length; an id of fitting length with a
// forbidden character gets kBadId.
constexpr const char* kBadText = "Belge metni geçersiz veya çok uzun.";
constexpr const char* kBadId = "Belge kimliği geçersiz.";
constexpr const char* kBadDate = "Belge tarihi geçersiz.";
constexpr const char* kBadContent = "Belge içeriği geçersiz.";
// Given when the inserts are too long together. One insert that is too long by itself gets
// kBadText.
constexpr const char* kOverTwoMillion = "Belge iki milyon karakter sınırını aşıyor.";
constexpr const char* kBadFormat = "Metin biçimi geçersiz.";
constexpr const char* kBadAttribution = "Kaynak geçmişi geçersiz veya çok büyük.";
// Given for the size of the serialized record. A wrong version, a missing list or too many entries
// gets kBadAttribution.
constexpr const char* kAttributionTooLarge = "AI katkı geçmişi sekiz MB sınırını aşıyor.";
constexpr const char* kBadNewsSource = "Haber kaynağının künyesi geçersiz.";
constexpr const char* kUnsupportedFile = "Desteklenmeyen Penwise dosyası.";
constexpr const char* kIdMismatch = "Kayıt belge kimliğiyle eşleşmiyor.";
constexpr const char* kBadWorkspace = "Belge alanı geçersiz.";
constexpr const char* kDuplicateIds = "Belge kimlikleri yineleniyor.";
constexpr const char* kNoActiveDocument = "Etkin belge bulunamadı.";
// Covers both the size of the contents and the form of the id, which are checked before the format
// is looked at.
constexpr const char* kBadSaveRequest = "Kayıt isteği geçersiz veya çok büyük.";
constexpr const char* kUnsafeHtml = "HTML belgesi güvenli dışa aktarma biçimiyle eşleşmiyor.";
constexpr const char* kUnsupportedSaveFormat = "Bu dosya biçiminde kayıt desteklenmiyor.";

// Drops the value of a successful Result, so a test that cares about the value has to read it from
// the Result itself.
template <class T>
std::string outcome(const Result<T>& result) {
  return result.ok() ? std::string(kPass) : result.error();
}

// The count is in pieces, not bytes: 80 times "ç" is 80 characters but 160 bytes. The tables use
// this to tell limits on length from limits on bytes.
std::string repeat(std::string_view piece, std::size_t count) {
  std::string out;
  out.reserve(piece.size() * count);
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// Its byte, code unit and character counts all differ, so a row shows which one a limit uses: 250
// of them are 1,000 bytes, 500 units and 250 characters.
const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600: 4 bytes, 2 code units

// Only the number at the end of the URL depends on n. Sources with different n therefore differ in
// URL but share their id, title and date.
json::value sample_source(int n = 0) {
  return json::parse(R"({"id":"src_1-a","title":"Başlık","sourceName":"Ajans",)"
                     R"("sourceUrl":"https://haber.example/a?b=)" +
                     std::to_string(n) + R"(","publishedAt":"2024-05-01T10:00:00+03:00"})");
}

json::value sample_document(std::string_view id = "doc-1") {
  json::value document = json::parse(
      R"({"id":"","title":"Başlık","delta":{"ops":[{"insert":"Merhaba\n","attributes":{"bold":true}}]},)"
      R"("createdAt":"2024-01-01T00:00:00.000Z","updatedAt":"2024-01-01T00:00:00.000Z",)"
      R"("language":"tr","pageLayout":{"width":"page-side only"},)"
      R"("attribution":{"version":1,"contributions":[],"tokens":[],"presentation":"color"},)"
      R"("newsSources":[]})");
  // The template leaves the id and the sources open, and both are filled in here. The optional
  // parts are present as well, so a row can damage or remove any of them. The page layout holds a
  // value of no sensible shape and still passes, since its content is not checked.
  document.as_object()["id"] = id;
  document.as_object()["newsSources"].as_array().push_back(sample_source());
  return document;
}

// The entries are plain zeros. Contributions and tokens made of them pass, which shows that those
// lists are checked for their length and not for the shape of their entries.
json::array filled_array(std::size_t count) { return json::array(count, json::value(0)); }

// The sample's record padded with a member the back end does not look at, to `bytes` of JSON.
void pad_attribution(json::object& document, std::size_t bytes) {
  json::object& attribution = document["attribution"].as_object();
  // The empty member is added before measuring, so its name, quotes and comma are already counted
  // and each further "a" adds exactly one byte. The sample's record then takes 76 bytes, so a
  // target of 8,000,000 needs 7,999,924 letters. A target below 76 would wrap around in the
  // unsigned subtraction.
  attribution["pad"] = "";
  attribution["pad"] = std::string(bytes - json::serialize(attribution).size(), 'a');
}

// ---- parse_limited_json ----

TEST(ParseLimitedJson, SizeLimitComesBeforeParsing) {
  // The two quotes and the letters between them fill the limit exactly. The space appended below
  // keeps the text valid JSON, so only its size can be the reason for refusing it.
  const std::string at_limit = "\"" + std::string(kMaxDocumentFileBytes - 2, 'a') + "\"";
  EXPECT_EQ(outcome(parse_limited_json(at_limit, kMaxDocumentFileBytes)), kPass);
  EXPECT_EQ(outcome(parse_limited_json(at_limit + " ", kMaxDocumentFileBytes)), kTooLarge);
  // Not even JSON, but too large first.
  EXPECT_EQ(outcome(parse_limited_json(std::string(kMaxDocumentFileBytes + 1, '{'),
                                       kMaxDocumentFileBytes)),
            kTooLarge);
}

TEST(ParseLimitedJson, DepthScanCountsOnlyBracketsOutsideStrings) {
  // Puts the inner text at the deepest point. 63 lists around "{}" reach depth 64 and pass, while
  // 64 lists around it reach 65 and are refused.
  const auto nested = [](std::size_t depth, std::string_view inside = "") {
    return std::string(depth, '[') + std::string(inside) + std::string(depth, ']');
  };
  // The scan has to follow escapes to know where a string ends. After two backslashes the quote
  // closes the string, so the "[[" behind it counts and 63 + 2 = 65 is too deep. After three, the
  // quote belongs to the string, the brackets up to the next quote are ignored, and the "[]"
  // behind it only reaches 64. In the rows with surplus closing brackets, a count that wrapped
  // below zero would answer kTooDeep where the parser's sentence is expected.
  struct Case {
    std::string text;
    const char* sentence;
  } cases[] = {
      {nested(64), kPass},
      {nested(65), kTooDeep},
      {std::string(65, '['), kTooDeep},  // not JSON at all: the scan speaks first
      {std::string(32, '{') + "x", kUnreadable},
      {nested(63, "{}"), kPass},
      {nested(64, "{}"), kTooDeep},
      {nested(63, "\"" + std::string(10, '[') + "\""), kPass},
      {nested(63, "\"\\\"[[[[[[\""), kPass},            // after an escaped quote, still a string
      {nested(63, "\"\\\\\",[[]]"), kTooDeep},         // an escaped backslash ends nothing
      {nested(63, "\"}}}}]]]]\",[]"), kPass},
      {nested(63, "\"\\\\\\\"[[\",[]"), kPass},        // three backslashes: the quote is escaped
      {nested(63, "\"\\\\\\\\\",[[]]"), kTooDeep},  // four: it is not
      {std::string(64, '[') + "\"" + std::string(10, '['), kUnreadable},  // an open string hides the rest
      {"]]]]]]]]" + nested(64), kUnreadable},           // the depth never drops below 0
      {nested(10) + std::string(60, ']') + nested(64), kUnreadable},
  };
  for (const Case& c : cases) {
    // The size limit used here is far above these texts, so only the depth scan or the parser can
    // refuse them.
    EXPECT_EQ(outcome(parse_limited_json(c.text, kMaxWorkspaceBytes)), c.sentence) << c.text;
  }
}

TEST(ParseLimitedJson, ParseErrorsIncludeBadUtf8AndTrailingBytes) {
  // Among these, a byte order mark is refused and not skipped, C3 is a first byte without its
  // second, and ED A0 80 spells the surrogate U+D800, which UTF-8 does not allow. Strictness also
  // covers single quotes, a trailing comma and anything after the first value.
  const std::string refused[] = {"", " ", "{", "{}x", "\xEF\xBB\xBF{}", "[\"\xC3\"]",
                                 "[\"\xED\xA0\x80\"]", "{'a':1}", "[1,]", "nul"};
  for (const std::string& text : refused) {
    // The text is printed through PrintToString because some rows hold bytes that are not valid
    // UTF-8.
    EXPECT_EQ(outcome(parse_limited_json(text, 100)), kUnreadable) << testing::PrintToString(text);
  }
  // Repeated keys keep the last value, as the page's own parser does.
  const Result<json::value> repeated = parse_limited_json(R"({"a":1,"a":2})", 100);
  ASSERT_TRUE(repeated.ok());
  EXPECT_EQ(repeated->at("a").as_int64(), 2);
}

TEST(ParseLimitedJson, CountsAMillionValues) {
  const auto text_of = [](const json::value& value) { return json::serialize(value); };
  // The root and 999,999 elements.
  EXPECT_EQ(outcome(parse_limited_json(text_of(filled_array(999'999)), kMaxWorkspaceBytes)), kPass);
  // With the root this makes 1,000,001 values. The text is about two million bytes, well inside
  // the size limit, so the count is what refuses it.
  EXPECT_EQ(outcome(parse_limited_json(text_of(filled_array(1'000'000)), kMaxWorkspaceBytes)),
            kTooManyValues);
  // Object members count by their values, not their keys; nested containers count themselves.
  json::object root;
  // The root, the list "a", its 999,996 elements, the object "b" and the null in it add up to
  // exactly 1,000,000.
  root["a"] = filled_array(999'996);
  root["b"] = json::object{{"c", nullptr}};
  EXPECT_EQ(outcome(parse_limited_json(text_of(root), kMaxWorkspaceBytes)), kPass);
  // One more member brings the count to 1,000,001. Had keys been counted too, the record before
  // this line would already have been refused.
  root["b"].as_object()["d"] = 1;
  EXPECT_EQ(outcome(parse_limited_json(text_of(root), kMaxWorkspaceBytes)), kTooManyValues);
}

// ---- validate_document ----

using Edit = std::function<void(json::object&)>;

// One row of a table: the edit changes a fresh valid sample in place, and the sentence is what the
// check must then answer. The table for news sources uses the same type, with a source as the
// object to edit.
struct DocumentCase {
  const char* what;
  Edit edit;
  const char* sentence;
};

// Works on the first op, so the document must still have its delta with an object at the head of
// ops; anything else makes the as_ calls throw.
void set_attributes(json::object& document, json::value attributes) {
  document["delta"].as_object()["ops"].as_array()[0].as_object()["attributes"] = std::move(attributes);
}

// The names differ from each other, so the object really has count members. None of them has to be
// a known format, since unknown attribute names are accepted.
json::object keys(std::size_t count) {
  json::object attributes;
  for (std::size_t i = 0; i < count; ++i) attributes["k" + std::to_string(i)] = true;
  return attributes;
}

// Makes one op for each text, so a row can spread its characters over several inserts and reach
// the limit on the sum alone.
json::array inserts(std::initializer_list<std::string> texts) {
  json::array ops;
  for (const std::string& text : texts) ops.push_back(json::object{{"insert", text}});
  return ops;
}

TEST(ValidateDocument, OneRowPerCheck) {
  // The id is measured before its characters are looked at: 80 times "ç" fits and fails as kBadId,
  // while 81 is already kBadText. Titles are measured in UTF-16 units, so 100 emoji fill the 200
  // allowed and 101 make 202. Dates only have to be texts with something in them, as the row with
  // "dün" shows. The first row edits nothing and proves that the sample itself passes; without it
  // a refusal could come from the sample and not from the edit.
  const DocumentCase cases[] = {
      {"a valid document", [](json::object&) {}, kPass},
      {"id missing", [](json::object& d) { d.erase("id"); }, kBadText},
      {"id a number", [](json::object& d) { d["id"] = 7; }, kBadText},
      {"id of 80 characters", [](json::object& d) { d["id"] = std::string(80, 'a'); }, kPass},
      {"id of 81 characters", [](json::object& d) { d["id"] = std::string(81, 'a'); }, kBadText},
      {"id with _", [](json::object& d) { d["id"] = "a_b"; }, kBadId},
      {"empty id", [](json::object& d) { d["id"] = ""; }, kBadId},
      {"id of 80 non-ASCII characters", [](json::object& d) { d["id"] = repeat("ç", 80); }, kBadId},
      {"id of 81 non-ASCII characters", [](json::object& d) { d["id"] = repeat("ç", 81); }, kBadText},
      {"bad id before bad title", [](json::object& d) { d["id"] = "a b"; d.erase("title"); }, kBadId},
      {"title missing", [](json::object& d) { d.erase("title"); }, kBadText},
      {"title null", [](json::object& d) { d["title"] = nullptr; }, kBadText},
      {"empty title", [](json::object& d) { d["title"] = ""; }, kPass},
      {"title of 200 units", [](json::object& d) { d["title"] = repeat("ş", 200); }, kPass},
      {"title of 100 astral characters", [](json::object& d) { d["title"] = repeat(emoji, 100); }, kPass},
      {"title of 101 astral characters", [](json::object& d) { d["title"] = repeat(emoji, 101); }, kBadText},
      {"title of 200 astral characters", [](json::object& d) { d["title"] = repeat(emoji, 200); }, kBadText},
      {"createdAt not a date", [](json::object& d) { d["createdAt"] = "dün"; }, kPass},
      {"createdAt empty", [](json::object& d) { d["createdAt"] = ""; }, kBadDate},
      {"updatedAt missing", [](json::object& d) { d.erase("updatedAt"); }, kBadDate},
      {"updatedAt a number", [](json::object& d) { d["updatedAt"] = 1; }, kBadDate},
      {"delta missing", [](json::object& d) { d.erase("delta"); }, kBadContent},
      {"delta a list", [](json::object& d) { d["delta"] = json::array(); }, kBadContent},
      {"ops an object", [](json::object& d) { d["delta"] = json::object{{"ops", json::object()}}; }, kBadContent},
      {"no ops", [](json::object& d) { d["delta"] = json::object{{"ops", json::array()}}; }, kPass},
      {"50,000 ops",
       [](json::object& d) {
         // Each op holds a single letter, so the text stays far below its own limits and only the
         // number of ops is tested.
         d["delta"] = json::object{{"ops", json::array(50'000, json::object{{"insert", "a"}})}};
       },
       kPass},
      {"50,001 ops",
       [](json::object& d) {
         // One op too many is a fault of the content, so the sentence differs from the one for an
         // op with bad text.
         d["delta"] = json::object{{"ops", json::array(50'001, json::object{{"insert", "a"}})}};
       },
       kBadContent},
      {"an op that is not an object", [](json::object& d) { d["delta"] = json::object{{"ops", json::array{1}}}; }, kBadText},
      {"an embed", [](json::object& d) { d["delta"] = json::object{{"ops", json::array{json::object{{"insert", json::object{{"image", "x"}}}}}}}; }, kBadText},
      {"an insert of 2,000,000 units",
       [](json::object& d) { d["delta"] = json::object{{"ops", inserts({std::string(2'000'000, 'a')})}}; },
       kPass},
      {"1,000,000 astral characters",
       [](json::object& d) { d["delta"] = json::object{{"ops", inserts({repeat(emoji, 1'000'000)})}}; },
       kPass},
      {"an insert of 2,000,001 units",
       [](json::object& d) { d["delta"] = json::object{{"ops", inserts({std::string(2'000'001, 'a')})}}; },
       kBadText},
      {"inserts of 2,000,001 units together",
       [](json::object& d) {
         // The units are 1,000,000 + 2 × 500,000 + 1 = 2,000,001. Each insert alone is within the
         // limit, so only a running sum can notice the last "b".
         d["delta"] = json::object{{"ops", inserts({std::string(1'000'000, 'a'), repeat(emoji, 500'000), "b"})}};
       },
       kOverTwoMillion},
      {"attributes null", [](json::object& d) { set_attributes(d, nullptr); }, kBadFormat},
      {"attributes a list", [](json::object& d) { set_attributes(d, json::array()); }, kBadFormat},
      {"32 attribute keys", [](json::object& d) { set_attributes(d, keys(32)); }, kPass},
      {"33 attribute keys", [](json::object& d) { set_attributes(d, keys(33)); }, kBadFormat},
      {"an attribute list value", [](json::object& d) { set_attributes(d, json::object{{"bold", json::array()}}); }, kBadFormat},
      {"an attribute null value", [](json::object& d) { set_attributes(d, json::object{{"bold", nullptr}}); }, kBadFormat},
      {"an attribute outside the formats", [](json::object& d) { set_attributes(d, json::object{{"sparkle", true}}); }, kPass},
      {"number attributes", [](json::object& d) { set_attributes(d, json::object{{"header", 2}, {"indent", 1.5}}); }, kPass},
      {"an attribute text of 2,048 units",
       [](json::object& d) { set_attributes(d, json::object{{"link", repeat(emoji, 1024)}}); },
       kPass},
      {"an attribute text of 2,049 units",
       [](json::object& d) { set_attributes(d, json::object{{"link", std::string(2049, 'a')}}); },
       kBadFormat},
      {"no attribution", [](json::object& d) { d.erase("attribution"); }, kPass},
      {"attribution null", [](json::object& d) { d["attribution"] = nullptr; }, kBadAttribution},
      {"attribution version 1.0", [](json::object& d) { d["attribution"].as_object()["version"] = 1.0; }, kBadAttribution},
      {"attribution version text", [](json::object& d) { d["attribution"].as_object()["version"] = "1"; }, kBadAttribution},
      {"attribution version 2", [](json::object& d) { d["attribution"].as_object()["version"] = 2; }, kBadAttribution},
      {"attribution without tokens", [](json::object& d) { d["attribution"].as_object().erase("tokens"); }, kBadAttribution},
      {"2,000 contributions", [](json::object& d) { d["attribution"].as_object()["contributions"] = filled_array(2'000); }, kPass},
      {"2,001 contributions", [](json::object& d) { d["attribution"].as_object()["contributions"] = filled_array(2'001); }, kBadAttribution},
      {"100,000 tokens", [](json::object& d) { d["attribution"].as_object()["tokens"] = filled_array(100'000); }, kPass},
      {"100,001 tokens", [](json::object& d) { d["attribution"].as_object()["tokens"] = filled_array(100'001); }, kBadAttribution},
      {"a record of 8,000,000 bytes", [](json::object& d) { pad_attribution(d, 8'000'000); }, kPass},
      {"a record of 8,000,001 bytes", [](json::object& d) { pad_attribution(d, 8'000'001); }, kAttributionTooLarge},
      {"no news sources", [](json::object& d) { d.erase("newsSources"); }, kPass},
      {"news sources null", [](json::object& d) { d["newsSources"] = nullptr; }, kBadNewsSource},
  };
  for (const DocumentCase& c : cases) {
    // A new sample for each row keeps one edit from reaching the next.
    json::value document = sample_document();
    c.edit(document.as_object());
    EXPECT_EQ(outcome(validate_document(document)), c.sentence) << c.what;
  }
  // A value that is not an object gets the same sentence as a document without an id, even when a
  // valid document sits inside it.
  EXPECT_EQ(outcome(validate_document(json::array{sample_document()})), kBadText);
  EXPECT_EQ(outcome(validate_document(nullptr)), kBadText);
  // On success the result carries the document's id, with its capitals, digits and hyphen
  // unchanged.
  EXPECT_EQ(*validate_document(sample_document("Zz-09")), "Zz-09");
}

// ---- validate_news_sources ----

TEST(ValidateNewsSources, OneRowPerRule) {
  const DocumentCase cases[] = {
      {"a valid source", [](json::object&) {}, kPass},
      {"no date", [](json::object& s) { s["publishedAt"] = nullptr; }, kPass},
      {"date missing", [](json::object& s) { s.erase("publishedAt"); }, kBadNewsSource},
      {"a sixth key", [](json::object& s) { s["extra"] = 1; }, kBadNewsSource},
      {"four keys", [](json::object& s) { s.erase("sourceName"); }, kBadNewsSource},
      {"id empty", [](json::object& s) { s["id"] = ""; }, kBadNewsSource},
      {"id of 120 bytes", [](json::object& s) { s["id"] = std::string(120, '_'); }, kPass},
      {"id of 121 bytes", [](json::object& s) { s["id"] = std::string(121, 'a'); }, kBadNewsSource},
      {"id with a dot", [](json::object& s) { s["id"] = "a.b"; }, kBadNewsSource},
      {"id a number", [](json::object& s) { s["id"] = 5; }, kBadNewsSource},
      {"title blank", [](json::object& s) { s["title"] = " \t"; }, kBadNewsSource},
      {"title of em spaces", [](json::object& s) { s["title"] = "\xE2\x80\x83\xE3\x80\x80"; }, kBadNewsSource},
      {"title with spaces around", [](json::object& s) { s["title"] = "\xC2\xA0" "a "; }, kPass},
      {"title of 500 units", [](json::object& s) { s["title"] = repeat(emoji, 250); }, kPass},
      {"title of 501 units", [](json::object& s) { s["title"] = repeat(emoji, 250) + "a"; }, kBadNewsSource},
      {"title with a tab", [](json::object& s) { s["title"] = "a\tb"; }, kBadNewsSource},
      {"title with DEL", [](json::object& s) { s["title"] = "a\x7f"; }, kBadNewsSource},
      {"title with U+0085", [](json::object& s) { s["title"] = "a\xC2\x85"; }, kBadNewsSource},
      {"title with U+009F", [](json::object& s) { s["title"] = "a\xC2\x9F"; }, kBadNewsSource},
      {"title with U+00A0 inside", [](json::object& s) { s["title"] = "a\xC2\xA0" "b"; }, kPass},
      {"title with U+061C", [](json::object& s) { s["title"] = "a\xD8\x9C"; }, kBadNewsSource},
      {"title with U+200E", [](json::object& s) { s["title"] = "a\xE2\x80\x8E"; }, kBadNewsSource},
      {"title with U+200F", [](json::object& s) { s["title"] = "a\xE2\x80\x8F"; }, kBadNewsSource},
      {"title with U+2028", [](json::object& s) { s["title"] = "a\xE2\x80\xA8" "b"; }, kBadNewsSource},
      {"title with U+202E", [](json::object& s) { s["title"] = "a\xE2\x80\xAE"; }, kBadNewsSource},
      {"title with U+202F", [](json::object& s) { s["title"] = "a\xE2\x80\xAF" "b"; }, kPass},
      {"title with U+2066", [](json::object& s) { s["title"] = "a\xE2\x81\xA6"; }, kBadNewsSource},
      {"title with U+2069", [](json::object& s) { s["title"] = "a\xE2\x81\xA9"; }, kBadNewsSource},
      {"title with U+206A", [](json::object& s) { s["title"] = "a\xE2\x81\xAA"; }, kPass},
      {"source name of 200 units", [](json::object& s) { s["sourceName"] = repeat("ğ", 200); }, kPass},
      {"source name of 201 units", [](json::object& s) { s["sourceName"] = repeat("ğ", 201); }, kBadNewsSource},
      {"source name with a line feed", [](json::object& s) { s["sourceName"] = "a\nb"; }, kBadNewsSource},
      {"URL of 2,048 units", [](json::object& s) { s["sourceUrl"] = "https://h/" + std::string(2038, 'a'); }, kPass},
      {"URL of 2,049 units", [](json::object& s) { s["sourceUrl"] = "https://h/" + std::string(2039, 'a'); }, kBadNewsSource},
      {"URL with a space", [](json::object& s) { s["sourceUrl"] = "https://h/a b"; }, kBadNewsSource},
      // Hosts the page's URL parser takes (UTS #46) must pass here too, or every autosave fails.
      {"URL of a host with a symbol", [](json::object& s) { s["sourceUrl"] = "https://i\u2764.ws/a"; }, kPass},
      {"URL of a host in ACE form", [](json::object& s) { s["sourceUrl"] = "https://xn--i-7iq.ws/a"; }, kPass},
      {"URL of an emoji host", [](json::object& s) { s["sourceUrl"] = "https://\U0001F4A9.example/a"; }, kPass},
      {"URL with a no-break space", [](json::object& s) { s["sourceUrl"] = "https://h/a\xC2\xA0" "b"; }, kBadNewsSource},
      {"URL with U+200E", [](json::object& s) { s["sourceUrl"] = "https://h/a\xE2\x80\x8E"; }, kBadNewsSource},
      {"URL with a backslash", [](json::object& s) { s["sourceUrl"] = "https://h\\a"; }, kBadNewsSource},
      {"URL without ://", [](json::object& s) { s["sourceUrl"] = "https:h/a"; }, kBadNewsSource},
      {"URL of another scheme", [](json::object& s) { s["sourceUrl"] = "ftp://h/a"; }, kBadNewsSource},
      {"URL with a user", [](json::object& s) { s["sourceUrl"] = "https://u@h/"; }, kBadNewsSource},
      {"URL with a password", [](json::object& s) { s["sourceUrl"] = "https://:p@h/"; }, kBadNewsSource},
      {"URL without a host", [](json::object& s) { s["sourceUrl"] = "http://"; }, kBadNewsSource},
      {"URL that does not parse", [](json::object& s) { s["sourceUrl"] = "https://[::1/"; }, kBadNewsSource},
      {"URL in capitals", [](json::object& s) { s["sourceUrl"] = "HTTP://H.EXAMPLE/A"; }, kPass},
      {"URL with a Turkish host", [](json::object& s) { s["sourceUrl"] = "https://haber.çay.example/"; }, kPass},
      {"URL not a text", [](json::object& s) { s["sourceUrl"] = nullptr; }, kBadNewsSource},
      {"date of 64 bytes", [](json::object& s) { s["publishedAt"] = "2024-05-01T10:00:00." + std::string(43, '1') + "Z"; }, kPass},
      {"date of 65 bytes", [](json::object& s) { s["publishedAt"] = "2024-05-01T10:00:00." + std::string(44, '1') + "Z"; }, kBadNewsSource},
      {"date on no real day", [](json::object& s) { s["publishedAt"] = "2023-02-29T10:00:00Z"; }, kBadNewsSource},
      {"date without offset", [](json::object& s) { s["publishedAt"] = "2024-05-01T10:00:00"; }, kBadNewsSource},
      {"date empty", [](json::object& s) { s["publishedAt"] = ""; }, kBadNewsSource},
      {"date a number", [](json::object& s) { s["publishedAt"] = 1714546800; }, kBadNewsSource},
  };
  for (const DocumentCase& c : cases) {
    json::value source = sample_source();
    c.edit(source.as_object());
    // The edited source stands second, so the check has to look past the first entry. The first
    // has b=1 in its URL and the sample has b=0, which keeps the rule on repeated URLs out of
    // these rows.
    EXPECT_EQ(outcome(validate_news_sources(json::array{sample_source(1), source})), c.sentence)
        << c.what;
  }
}

TEST(ValidateNewsSources, ListRules) {
  json::array list;
  // All 256 sources have the same id and different URLs, so passing also shows that ids may repeat
  // within the list.
  for (int i = 0; i < 256; ++i) list.push_back(sample_source(i));
  EXPECT_EQ(outcome(validate_news_sources(list)), kPass);
  // The new source has a URL of its own, so only the length of 257 can be the reason for the
  // refusal.
  list.push_back(sample_source(256));
  EXPECT_EQ(outcome(validate_news_sources(list)), kBadNewsSource);
  // An empty list is valid, unlike a null in its place, which the document table shows to be
  // refused.
  EXPECT_EQ(outcome(validate_news_sources(json::array())), kPass);
  EXPECT_EQ(outcome(validate_news_sources(json::object())), kBadNewsSource);
  EXPECT_EQ(outcome(validate_news_sources(json::array{1})), kBadNewsSource);

  // The same URL text twice is refused; the same address written differently is not.
  EXPECT_EQ(outcome(validate_news_sources(json::array{sample_source(3), sample_source(3)})),
            kBadNewsSource);
  json::value other = sample_source(3);
  // Only the capitals of the host differ from sample_source(3). A URL parser would treat both as
  // one address, so this row shows that the texts themselves are compared.
  other.as_object()["sourceUrl"] = "https://HABER.example/a?b=3";
  EXPECT_EQ(outcome(validate_news_sources(json::array{sample_source(3), other})), kPass);
}

// ---- validate_document_file ----

std::string document_file(const json::value& document, std::string_view format = "penwise-document",
                          std::string_view version = "1") {
  // The version is inserted as raw text, so 1.0 and 1e0 reach the parser exactly as written. The
  // line breaks and spaces also show that a file need not be in compact form.
  return "{\n  \"format\": \"" + std::string(format) + "\",\n  \"version\": " + std::string(version) +
         ",\n  \"document\": " + json::serialize(document) + "\n}\n";
}

TEST(ValidateDocumentFile, OneRowPerStep) {
  // The steps run from the outside in: size, JSON, format and version, the document, and last the
  // id. A wrong version therefore speaks before an invalid document, and the document "a b" is
  // refused for its id although the expected id is the same text.
  struct Case {
    const char* what;
    std::string bytes;
    // Without a value any valid id is accepted; with one, the comparison is exact, including upper
    // and lower case.
    std::optional<std::string_view> expected_id;
    const char* sentence;
  } cases[] = {
      {"a valid file", document_file(sample_document()), std::nullopt, kPass},
      {"the expected id", document_file(sample_document()), "doc-1", kPass},
      {"another id", document_file(sample_document()), "doc-2", kIdMismatch},
      {"an id differing in case", document_file(sample_document()), "DOC-1", kIdMismatch},
      {"extra keys", R"({"format":"penwise-document","version":1,"x":[],"document":)" +
                         json::serialize(sample_document()) + "}", std::nullopt, kPass},
      {"another format", document_file(sample_document(), "penwise"), std::nullopt, kUnsupportedFile},
      {"version 1.0", document_file(sample_document(), "penwise-document", "1.0"), std::nullopt, kUnsupportedFile},
      {"version 1e0", document_file(sample_document(), "penwise-document", "1e0"), std::nullopt, kUnsupportedFile},
      {"version 2", document_file(sample_document(), "penwise-document", "2"), std::nullopt, kUnsupportedFile},
      {"no version", R"({"format":"penwise-document","document":{}})", std::nullopt, kUnsupportedFile},
      {"a list", "[]", std::nullopt, kUnsupportedFile},
      {"no document", R"({"format":"penwise-document","version":1})", std::nullopt, kBadText},
      {"a bad document", document_file(sample_document("a b")), "a b", kBadId},
      {"not JSON", "penwise", std::nullopt, kUnreadable},
      {"too large", std::string(kMaxDocumentFileBytes + 1, ' '), std::nullopt, kTooLarge},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(validate_document_file(c.bytes, c.expected_id)), c.sentence) << c.what;
  }
}

// ---- validate_workspace ----

std::string workspace(const json::array& documents, std::string_view active_id) {
  // The active id goes through the serializer, so it arrives quoted and escaped whatever a test
  // passes.
  return R"({"version":1,"activeId":)" + json::serialize(json::value(active_id)) +
         R"(,"documents":)" + json::serialize(documents) + "}";
}

TEST(ValidateWorkspace, OneRowPerStep) {
  json::array hundred;
  // The ids run from d0 to d99. They must differ, or the list would be refused for repeated ids
  // before its length had been tested.
  for (int i = 0; i < 100; ++i) hundred.push_back(sample_document("d" + std::to_string(i)));
  json::array hundred_and_one = hundred;
  hundred_and_one.push_back(sample_document("d100"));
  json::value undated = sample_document("b");
  // This document is broken in its date only, so kBadDate in the table can have come from nowhere
  // else.
  undated.as_object()["createdAt"] = "";

  const std::string padding_head = R"({"version":1,"activeId":"","documents":[],"pad":")";
  // The 2 taken off leaves room for the closing quote and brace, so the text has exactly the
  // allowed size. The padding sits in a key that the workspace check ignores.
  const std::string at_limit =
      padding_head + std::string(kMaxWorkspaceBytes - padding_head.size() - 2, 'x') + "\"}";

  // Several rows fix the order of the checks. With "a" twice and "z" active, the repeated id is
  // reported and not the missing active document. With a broken document between the two, its own
  // fault comes first. In a workspace without documents the active id is not looked up, so
  // "whatever" passes there but would fail beside a document.
  struct Case {
    const char* what;
    std::string bytes;
    const char* sentence;
  } cases[] = {
      {"empty, any active id", workspace({}, "whatever"), kPass},
      {"one active document", workspace({sample_document("a")}, "a"), kPass},
      {"100 documents", workspace(hundred, "d99"), kPass},
      {"101 documents", workspace(hundred_and_one, "d0"), kBadWorkspace},
      {"active id elsewhere", workspace({sample_document("a")}, "b"), kNoActiveDocument},
      {"repeated ids", workspace({sample_document("a"), sample_document("a")}, "z"), kDuplicateIds},
      {"a bad document first", workspace({sample_document("a"), undated, sample_document("a")}, "a"), kBadDate},
      {"version 1.0", R"({"version":1.0,"activeId":"","documents":[]})", kBadWorkspace},
      {"version missing", R"({"activeId":"","documents":[]})", kBadWorkspace},
      {"active id missing", R"({"version":1,"documents":[]})", kBadWorkspace},
      {"active id null", R"({"version":1,"activeId":null,"documents":[]})", kBadWorkspace},
      {"documents an object", R"({"version":1,"activeId":"","documents":{}})", kBadWorkspace},
      {"a list", "[]", kBadWorkspace},
      {"extra keys", R"({"version":1,"activeId":"","documents":[],"theme":"dark"})", kPass},
      {"32,000,000 bytes", at_limit, kPass},
      {"32,000,001 bytes", at_limit + " ", kTooLarge},
      {"broken", "{\"version\":1", kUnreadable},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(validate_workspace(c.bytes)), c.sentence) << c.what;
  }
}

// ---- validate_save_request ----

const std::string html_head =
    "\"><head><meta charset=\"utf-8\"><meta http-equiv=\"Content-Security-Policy\" "
    "content=\"default-src &#39;none&#39;; script-src &#39;none&#39;; style-src "
    "&#39;unsafe-inline&#39;; img-src &#39;none&#39;; font-src &#39;none&#39;; media-src "
    "&#39;none&#39;; connect-src &#39;none&#39;; object-src &#39;none&#39;; frame-src "
    "&#39;none&#39;; base-uri &#39;none&#39;; form-action &#39;none&#39;\"><meta "
    "name=\"referrer\" content=\"no-referrer\"><meta name=\"viewport\" "
    "content=\"width=device-width, initial-scale=1\"><title>";

std::string html_page(std::string_view body, std::string_view style = "body{font-family:serif}",
                      std::string_view title = "Başlık", std::string_view lang = "tr") {
  // The head text begins with the quote that closes the lang attribute, so the language has to
  // come right before it. The body argument brings its own opening tag and only the closing tags
  // are added here, which lets a row damage the opening tag as well.
  return "<!doctype html><html lang=\"" + std::string(lang) + html_head + std::string(title) +
         "</title><style>" + std::string(style) + "</style></head>" + std::string(body) +
         "</body></html>";
}

// A body that the check must accept, ending before the closing body tag because html_page adds it.
// The source popover appears as a set: the button that opens it, the box and the button that hides
// it all name the same id. The capitals in MAILTO are deliberate input too, since a link's scheme
// may be written in either case.
const std::string export_body =
    "<body class=\"standalone\"><main class=\"document\" lang=\"tr\" dir=\"ltr\">"
    "<h1 style=\"text-align: center; color: #112233;\">Başlık</h1>"
    "<p>Merhaba <strong>dünya</strong><br><em>ve</em> <u>siz</u> <s>x</s> <code>y</code></p>"
    "<ol start=\"3\"><li>bir</li></ol><pre><code>kod</code></pre>"
    "<p><a href=\"https://example.com/x?a=1&amp;b=2\" rel=\"noreferrer noopener\">bağlantı</a>"
    "<a href=\"MAILTO:kisi@example.com\">posta</a>"
    "<sup><button type=\"button\" class=\"source-popover-trigger\" "
    "popovertarget=\"morvane-source-0123abcd-popup-1\" aria-label=\"Kaynak 1 ayrıntıları\">1"
    "</button></sup></p>"
    "<div id=\"morvane-source-0123abcd-popup-1\" class=\"source-popover\" popover=\"auto\" "
    "role=\"group\" aria-label=\"Kaynak 1 ayrıntıları\"><button type=\"button\" "
    "popovertarget=\"morvane-source-0123abcd-popup-1\" popovertargetaction=\"hide\">×</button>"
    "</div><footer><section role=\"doc-endnotes\"><p id=\"morvane-source-0123abcd-note-1\">"
    "<a href=\"#morvane-source-0123abcd-ref-1\">↩</a></p></section></footer></main>";

TEST(ValidateSaveRequest, OneRowPerCheck) {
  // Valid for doc-1 only, so the same bytes serve both the passing row and the one with another
  // document's id.
  const std::string file = document_file(sample_document("doc-1"));
  // Size and id are checked before the format, so "a b" with pdf is refused as a bad request and
  // not as an unsupported format. Plain text is not examined further and may hold a NUL byte,
  // which is why that row gives its length of 15. A native file goes through the whole file check
  // with the request's id, and its sentences come back unchanged. The formats are matched exactly,
  // so "TXT" is not "txt". In the last row D9 A3 is an Arabic digit three, accepted as a list's
  // start number.
  struct Case {
    const char* what;
    std::string contents;
    const char* format;
    std::string id;
    const char* sentence;
  } cases[] = {
      {"text", std::string("anything\0at all", 15), "txt", "doc-1", kPass},
      {"text of 8,000,000 bytes", std::string(kMaxDocumentFileBytes, 'a'), "txt", "doc-1", kPass},
      {"text of 8,000,001 bytes", std::string(kMaxDocumentFileBytes + 1, 'a'), "txt", "doc-1", kBadSaveRequest},
      {"an id with _", "x", "txt", "doc_1", kBadSaveRequest},
      {"an empty id", "x", "txt", "", kBadSaveRequest},
      {"an id of 81 bytes", "x", "txt", std::string(81, 'a'), kBadSaveRequest},
      {"TXT", "x", "TXT", "doc-1", kUnsupportedSaveFormat},
      {"pdf", "x", "pdf", "doc-1", kUnsupportedSaveFormat},
      {"a bad id before a bad format", "x", "pdf", "a b", kBadSaveRequest},
      {"a native file", file, "penwise", "doc-1", kPass},
      {"a native file of another document", file, "penwise", "doc-2", kIdMismatch},
      {"a native file that is not JSON", "{", "penwise", "doc-1", kUnreadable},
      {"the export's HTML", html_page(export_body), "html", "doc-1", kPass},
      {"a long language tag", html_page("<body>", "", "", "tr-Latn-TR-x-abc"), "html", "doc-1", kPass},
      {"a bare body", html_page("<body>", "", ""), "html", "doc-1", kPass},
      {"Unicode digits and letters", html_page("<body><ol start=\"\xD9\xA3\"><li style=\"font-family: Çiçek\">a</li></ol>"), "html", "doc-1", kPass},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(validate_save_request(c.contents, c.format, c.id)), c.sentence) << c.what;
  }
}

TEST(ValidateSaveRequest, HtmlOutsideTheExportShapeIsRefused) {
  const std::string page = html_page(export_body);
  // Rows that need the whole export start from the accepted page: its doctype is 15 characters
  // long, so substr(15) swaps just that. The others put one bad piece into an otherwise valid
  // small page. The shape is matched to the letter, so harmless differences such as a second space
  // before an attribute, an upper-case tag or a line feed after the end are refused as well. In
  // the row with the unclosed tag, the next ">" belongs to the "</body>" that html_page adds.
  struct Case {
    const char* what;
    std::string html;
  } cases[] = {
      {"empty", ""},
      {"a NUL byte", html_page(std::string("<body>a\0b", 9))},
      {"upper-case doctype", "<!DOCTYPE html>" + page.substr(15)},
      {"no language", html_page("<body>", "", "", "")},
      {"a language of 17 bytes", html_page("<body>", "", "", "tr-Latn-TR-x-abcde")},
      {"a language with _", html_page("<body>", "", "", "tr_TR")},
      {"another head", "<!doctype html><html lang=\"tr\"><head><title>x</title><style></style></head><body></body></html>"},
      {"a title with <", html_page("<body>", "", "a<b")},
      {"a title with >", html_page("<body>", "", "a>b")},
      {"url( in capitals", html_page("<body>", "body{background:URL(x)}")},
      {"@import", html_page("<body>", "@Import 'x';")},
      {"a comment", html_page("<body>", "/**/")},
      {"a backslash in the style", html_page("<body>", "p{content:'\\41'}")},
      {"< in the style", html_page("<body>", "p<b{}")},
      {"a line feed after </html>", page + "\n"},
      {"no body tag", html_page("<main></main>")},
      {"<bodyx>", html_page("<bodyx>")},
      {"a script tag", html_page("<body><script>alert(1)</script>")},
      {"an event attribute", html_page("<body><p onclick=\"x\">a</p>")},
      {"an image", html_page("<body><img src=\"x\">")},
      {"an unclosed tag", html_page("<body><p")},
      {"a javascript link", html_page("<body><a href=\"javascript:alert(1)\">a</a>")},
      {"an attribute without its space", html_page("<body><p  class=\"a\">")},
      {"a line feed ending a tag", html_page("<body><p\n>")},
      {"an upper-case tag", html_page("<body><P>")},
      {"a closing br", html_page("<body></br>")},
      {"an opening button", html_page("<body><button>")},
      {"a popover with another id", html_page("<body><div id=\"morvane-source-0123ABCD-popup-1\" class=\"source-popover\" popover=\"auto\" role=\"group\" aria-label=\"Kaynak 1 ayrıntıları\">")},
      {"a popover number 0", html_page("<body><button type=\"button\" popovertarget=\"morvane-source-0123abcd-popup-0\" popovertargetaction=\"hide\">")},
      {"an aria-label with a control", html_page("<body><p aria-label=\"a\x01\">")},
  };
  for (const Case& c : cases) {
    // The id is valid and the contents are small, so the refusal has to come from the HTML check,
    // which gives one sentence for every kind of mismatch.
    EXPECT_EQ(outcome(validate_save_request(c.html, "html", "doc-1")), kUnsafeHtml) << c.what;
  }
}

TEST(HtmlTokenPattern, MatchesWholeTagsOnly) {
  // The pattern is applied to what stands between "<" and ">", so the texts below have no
  // brackets, and a closing tag begins with its slash.
  const platform::Regex& pattern = html_token_pattern();
  EXPECT_TRUE(pattern.search("p class=\"a b\""));
  EXPECT_TRUE(pattern.search("/sup"));
  EXPECT_TRUE(pattern.search("a href=\"hTtPs://x\""));
  EXPECT_FALSE(pattern.search("a HREF=\"https://x\""));  // only the scheme ignores case
  EXPECT_FALSE(pattern.search("p class=\"a\" x"));
  // search may begin anywhere in a text, so without an anchor at the start it would find the "p"
  // in here.
  EXPECT_FALSE(pattern.search("xp"));
  EXPECT_FALSE(pattern.search("p\n"));  // "$" is the end of the text, not a final line feed
  // C3 lacks its second byte. Such a text must simply not match; it must not raise an error.
  EXPECT_FALSE(pattern.search("p class=\"\xC3\""));  // not UTF-8
  // Both calls give the same object, so a check that runs over many tags can ask for the pattern
  // each time without building it again.
  EXPECT_EQ(&pattern, &html_token_pattern());
}

TEST(IsNativeExtension, AsciiCaseOnly) {
  // The extension is passed without its dot, and the whole of it has to match.
  EXPECT_TRUE(is_native_extension("penw"));
  EXPECT_TRUE(is_native_extension("PENW"));
  EXPECT_TRUE(is_native_extension("penwise"));
  EXPECT_TRUE(is_native_extension("PenWise"));
  EXPECT_FALSE(is_native_extension(""));
  EXPECT_FALSE(is_native_extension("pen"));
  // Lies between the two accepted names, so matching only the beginning of either would let it
  // through.
  EXPECT_FALSE(is_native_extension("penws"));
  EXPECT_FALSE(is_native_extension("penwise "));
  EXPECT_FALSE(is_native_extension("json"));
  // Under Turkish case rules this letter lowers to a plain "i", which would turn the text into
  // "penwise". Folding ASCII letters alone keeps the answer independent of the locale.
  EXPECT_FALSE(is_native_extension("PENW\xC4\xB0SE"));  // a Turkish dotted capital I
}

}  // namespace
}  // namespace penwise
