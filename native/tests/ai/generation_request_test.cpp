// The checks of a generation request and its connection, the model id rules and languages, and
// the table of pattern cases the page checks too.

#include "ai/generation_request.h"
#include "ai/local_runtime.h"
#include "ai/pattern_cache.h"
#include "platform/text.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace penwise {
namespace {

// The id must equal the connectionId in proofread(), since a request that names another connection
// is refused. The defaults form a valid connection, so a test changes just the part it is about.
ResolvedConnection connection(std::string provider = "openai", std::string secret = "sk-test") {
  return ResolvedConnection{"conn-1", "Bağlantı", std::move(provider), "https://api.example.com/v1", std::move(secret)};
}

// The smallest request the checks accept for a direct provider. Each case below departs from it in
// one or a few members, so a refusal can be traced to that change.
boost::json::object proofread() {
  return boost::json::object{{"requestId", "req_1-a"}, {"connectionId", "conn-1"}, {"mode", "direct"},
                             {"modelId", "gpt-4o"},    {"operation", "proofread"}, {"instruction", ""},
                             {"text", "Bir cümle."}};
}

// Keeps the text and the empty instruction from proofread(), so both still count towards the
// combined limit on support requests.
boost::json::object support(std::string_view kind, std::string source) {
  boost::json::object request = proofread();
  request["operation"] = "support";
  request["support"] = boost::json::object{{"kind", kind}, {"sourceText", std::move(source)}};
  return request;
}

// Takes the request by value, so every row edits its own copy and returns it as an expression that
// fits inside the table.
template <class Change>
boost::json::object changed(boost::json::object request, Change change) {
  change(request);
  return request;
}

// An empty string stands for acceptance, which lets accepted and refused requests share one
// expected column.
std::string verdict(const ResolvedConnection& resolved, const boost::json::value& request) {
  const auto checked = validate_generation_request(resolved, request);
  return checked ? std::string() : checked.error();
}

// Holds 61 letters of prose, enough for the excerpt check that news and history go through. The
// row refused with kSupportNeedsExcerpt has a link and just 12 letters of prose beside it.
const std::string kSource = "Haberin kaynağı olan paragraf burada kırk harften uzun biçimde duruyor.";

TEST(GenerationRequest, ChecksInOrderWithTheirSentences) {
  using Object = boost::json::object;
  // 40,000 code points but 40,001 UTF-16 units, because the emoji takes two. It is refused where
  // 40,000 plain letters pass, so a count by code points would be wrong here, unlike in the
  // envelope's message rule.
  const std::string emoji_text = std::string(39'999, 'a') + "😀";
  // Each row pins one check to its sentence. Absent and null are different things throughout:
  // leaving out textLanguage or support is fine for proofreading, while a null in either is
  // refused. White space follows Unicode, so a text of a space, U+3000 and U+0085 counts as blank.
  const struct {
    std::string_view provider;
    boost::json::value request;
    std::string_view sentence;
  } cases[] = {
      {"openai", proofread(), ""},
      {"openai", boost::json::value("not an object"), kAiRequestInvalid},
      {"openai", changed(proofread(), [](Object& r) { r["requestId"] = "req 1"; }), kAiRequestInvalid},
      {"openai", changed(proofread(), [](Object& r) { r["requestId"] = std::string(101, 'a'); }), kAiRequestInvalid},
      {"openai", changed(proofread(), [](Object& r) { r["connectionId"] = "conn-2"; }), kAiRequestInvalid},
      {"openai", changed(proofread(), [](Object& r) { r["text"] = 5; }), kAiTextInvalid},
      {"openai", changed(proofread(), [](Object& r) { r.erase("instruction"); }), kAiInstructionInvalid},
      {"openai", changed(proofread(), [](Object& r) { r["operation"] = "poem"; }), kAiTextLimits},
      {"openai", changed(proofread(), [](Object& r) { r["operation"] = 1; }), kAiTextLimits},
      {"openai", changed(proofread(), [&](Object& r) { r["text"] = emoji_text; }), kAiTextLimits},
      {"openai", changed(proofread(), [](Object& r) { r["text"] = std::string(40'000, 'a'); }), ""},
      {"openai", changed(proofread(), [](Object& r) { r["instruction"] = std::string(4'001, 'a'); }), kAiTextLimits},
      {"openai", changed(proofread(), [](Object& r) { r["text"] = " \u3000\u0085"; }), kAiTextLimits},
      {"openai",
       changed(proofread(),
               [](Object& r) {
                 // A custom request may have no text as long as the instruction says what to
                 // write.
                 r["operation"] = "custom";
                 r["text"] = "";
                 r["instruction"] = "Bir şiir yaz.";
               }),
       ""},
      {"openai",
       changed(proofread(),
               [](Object& r) {
                 // The reverse does not hold: with a blank instruction a custom request is refused
                 // even though it has text, while proofreading accepts an empty instruction.
                 r["operation"] = "custom";
                 r["text"] = "Metin";
                 r["instruction"] = "  ";
               }),
       kAiTextLimits},
      {"openai", changed(proofread(), [](Object& r) { r["textLanguage"] = "auto"; }), ""},
      {"openai", changed(proofread(), [](Object& r) { r["textLanguage"] = "TR"; }), kLanguageInvalid},
      {"openai", changed(proofread(), [](Object& r) { r["textLanguage"] = nullptr; }), kLanguageInvalid},
      {"openai",
       changed(proofread(),
               [](Object& r) {
                 // "auto" is allowed for the language of the text, where it can be left open, but
                 // a translation needs a definite target.
                 r["operation"] = "translate";
                 r["targetLanguage"] = "auto";
               }),
       kLanguageInvalid},
      {"openai",
       changed(proofread(),
               [](Object& r) {
                 r["operation"] = "translate";
                 r["targetLanguage"] = "de";
               }),
       ""},
      {"openai",
       changed(proofread(),
               [](Object& r) {
                 // A target language on a summary is refused rather than ignored.
                 r["operation"] = "summarize";
                 r["targetLanguage"] = "en";
               }),
       kLanguageInvalid},
      {"openai", changed(proofread(), [](Object& r) { r["operation"] = "support"; }), kSupportInvalid},
      {"openai", changed(support("news", kSource), [](Object& r) { r["support"] = "news"; }), kSupportInvalid},
      {"openai", changed(support("news", kSource), [](Object& r) { r["support"].as_object().erase("sourceText"); }),
       kSupportSourceInvalid},
      {"openai", changed(support("news", kSource), [](Object& r) { r["support"].as_object()["url"] = "https://x"; }),
       kSupportLimits},
      {"openai", changed(support("news", kSource), [](Object& r) { r["support"].as_object()["url"] = 1; }),
       kSupportLimits},
      {"openai", support("poem", kSource), kSupportLimits},
      {"openai", changed(support("news", kSource), [](Object& r) { r["support"].as_object().erase("kind"); }),
       kSupportLimits},
      {"openai", support("news", std::string(16'001, 'a')), kSupportLimits},
      {"openai",
       changed(support("news", std::string(16'000, 'a')),
               [](Object& r) {
                 // Every part is within its own limit, but together they come to 16,000 + 40,000 +
                 // 1 = 56,001, one over what a support request may total.
                 r["text"] = std::string(40'000, 'b');
                 r["instruction"] = "1";
               }),
       kSupportLimits},
      {"openai",
       changed(support("news", std::string(16'000, 'a')),
               [](Object& r) {
                 // One letter fewer brings the sum to 16,000 + 39,999 + 1 = 56,000, which is the
                 // largest total accepted.
                 r["text"] = std::string(39'999, 'b');
                 r["instruction"] = "1";
               }),
       ""},
      {"openai", support("news", "https://example.com/haber/12 Kısa bir cümle."), kSupportNeedsExcerpt},
      {"openai", support("history", kSource), ""},
      {"openai", support("joke", ""), ""},
      {"openai", changed(proofread(), [](Object& r) { r["support"] = nullptr; }), kSupportOnlyForSupport},
      {"openai", changed(proofread(), [](Object& r) { r["modelId"] = "gpt 4o"; }), kChooseModel},
      {"openai", changed(proofread(), [](Object& r) { r["modelId"] = nullptr; }), kChooseModel},
      {"openai", changed(proofread(), [](Object& r) { r["mode"] = "router"; }), kDirectModeOnly},
      {"openai", changed(proofread(), [](Object& r) { r.erase("modelId"); }), kChooseModel},
      {"gateway", changed(proofread(), [](Object& r) { r["mode"] = "direct"; }), kGatewayModes},
      {"gateway", changed(proofread(), [](Object& r) { r["mode"] = "router"; }), kRouterPicksModel},
      {"gateway",
       changed(proofread(),
               [](Object& r) {
                 // In router mode the modelId member must be absent. A valid id gives
                 // kRouterPicksModel, and a null gives kChooseModel, because a null is still a
                 // present member that fails the id rules.
                 r["mode"] = "router";
                 r["modelId"] = nullptr;
               }),
       kChooseModel},
      {"gateway",
       changed(proofread(),
               [](Object& r) {
                 r["mode"] = "router";
                 r.erase("modelId");
               }),
       ""},
      {"gateway",
       changed(proofread(),
               [](Object& r) {
                 // Connector mode is the opposite of router mode: the caller has to name the
                 // model, so a missing id is refused.
                 r["mode"] = "connector";
                 r.erase("modelId");
               }),
       kChooseModel},
      {"gateway", changed(proofread(), [](Object& r) { r["mode"] = "connector"; }), ""},
  };
  // Many rows share a sentence and the requests can be tens of thousands of characters long, so a
  // failure is reported by its position in the table.
  int index = 0;
  for (const auto& row : cases) {
    EXPECT_EQ(verdict(connection(std::string(row.provider)), row.request), row.sentence) << "case " << index;
    ++index;
  }
}

TEST(GenerationRequest, Connections) {
  const auto sentence = [](const ResolvedConnection& resolved) {
    const auto checked = validate_connection(resolved);
    return checked ? std::string() : checked.error();
  };
  EXPECT_EQ(sentence(connection()), "");
  EXPECT_EQ(sentence(connection("gateway")), "");
  EXPECT_EQ(sentence(connection("mistral")), kConnectionOrKeyInvalid);
  // A no-break space counts as white space here, so this key is blank although it is not empty.
  EXPECT_EQ(sentence(connection("openai", " \u00a0")), kConnectionOrKeyInvalid);
  // Stricter than auth_headers, which passes a tab through into the header: a key with a tab is
  // already stopped when the connection is checked.
  EXPECT_EQ(sentence(connection("openai", "sk\ttab")), kConnectionOrKeyInvalid);
  EXPECT_EQ(sentence(connection("openai", std::string(16'384, 'k'))), "");
  // 16,384 characters but 16,385 bytes, since ğ takes two. It passes, so the key's limit is not
  // counted in bytes.
  EXPECT_EQ(sentence(connection("openai", std::string(16'383, 'k') + "ğ")), "");
  EXPECT_EQ(sentence(connection("openai", std::string(16'385, 'k'))), kConnectionOrKeyInvalid);
  auto unnamed = connection();
  unnamed.id = "";
  EXPECT_EQ(sentence(unnamed), kConnectionOrKeyInvalid);
  auto plain = connection();
  // The address is checked here as well, so plain http to a host that is not local fails before
  // any request is made.
  plain.base_url = "http://api.example.com/v1";
  EXPECT_EQ(sentence(plain), "API adresi HTTPS olmalı; yerel bağlantılar için HTTP kullanılabilir.");
}

TEST(GenerationRequest, ModelIdsAndLanguages) {
  EXPECT_TRUE(is_valid_model_id(boost::json::value("anthropic/claude-3.5-sonnet:beta")));
  EXPECT_TRUE(is_valid_model_id(boost::json::value(std::string(300, 'm'))));
  // 300 code points but 301 UTF-16 units, so it is over the limit that 300 plain letters just
  // meet.
  EXPECT_FALSE(is_valid_model_id(boost::json::value(std::string(299, 'm') + "😀")));
  EXPECT_FALSE(is_valid_model_id(boost::json::value("")));
  EXPECT_FALSE(is_valid_model_id(boost::json::value("gpt\u00a04o")));
  EXPECT_FALSE(is_valid_model_id(boost::json::value("gpt\x7f")));
  EXPECT_FALSE(is_valid_model_id(boost::json::value(7)));
  // The form of an id and its being reserved are separate questions: "Router" is well formed and
  // yet reserved, so a caller that cares about both must ask both.
  EXPECT_TRUE(is_valid_model_id(boost::json::value("Router")));
  // Reserved ids are matched without regard to case, but as whole words: "routers" below is free.
  for (const auto* reserved : {"Router", "CONNECTOR", "brace", "Lcm"}) EXPECT_TRUE(is_reserved_model_id(reserved));
  EXPECT_FALSE(is_reserved_model_id("routers"));
  EXPECT_FALSE(is_reserved_model_id("\u0130cm"));
  EXPECT_EQ(language_name("de"), "German");
  EXPECT_EQ(language_name("zh"), "Chinese");
  // Codes are matched in lower case only, and "auto" has no name, in line with its refusal as a
  // translation target.
  EXPECT_EQ(language_name("DE"), std::nullopt);
  EXPECT_EQ(language_name("auto"), std::nullopt);
}

TEST(PatternCache, OneCompiledExpressionPerPattern) {
  const platform::Regex& first = cached_regex("^[0-9]+$");
  // Compares addresses, not behaviour: the same pattern must return the very same object, which
  // shows it was not compiled again.
  EXPECT_EQ(&first, &cached_regex("^[0-9]+$"));
  EXPECT_NE(&first, &cached_regex("^[0-9]*$"));
  // The first reference is used after another pattern was added, so callers may hold one across
  // later calls. The cache must therefore never move or drop an entry when it grows.
  EXPECT_TRUE(first.search("123"));
}

// The cases the page's tests read as well.
TEST(SharedPatternCases, BothSidesGiveTheSameAnswers) {
  // The path is a macro supplied by the build. If the file cannot be opened the text stays empty,
  // and parsing it throws, so a missing table fails the test instead of passing with no cases.
  std::ifstream file(PENWISE_AI_PATTERN_CASES);
  std::stringstream text;
  text << file.rdbuf();
  const boost::json::value cases = boost::json::parse(text.str());
  // at() throws when a section is missing, so renaming one in the shared file is noticed here and
  // not skipped.
  for (const auto& row : cases.at("sourceExcerpt").as_array()) {
    const std::string_view source = row.at("source").as_string();
    EXPECT_EQ(has_source_excerpt(source), row.at("passes").as_bool()) << source;
  }
  for (const auto& row : cases.at("runtimeVersion").as_array()) {
    const std::string_view version = row.at("version").as_string();
    EXPECT_EQ(is_runtime_version(version), row.at("valid").as_bool()) << version;
  }
  // The same rows drive both functions, so trimming and the blank check are held to one idea of
  // white space.
  for (const auto& row : cases.at("whiteSpace").as_array()) {
    const std::string_view text_case = row.at("text").as_string();
    EXPECT_EQ(platform::trim_white_space(text_case), std::string_view(row.at("trimmed").as_string())) << text_case;
    EXPECT_EQ(is_blank(text_case), row.at("blank").as_bool()) << text_case;
  }
}

}  // namespace
}  // namespace penwise
