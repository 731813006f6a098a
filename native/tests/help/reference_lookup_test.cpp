// The reference lookup: snippet cleaning and article addresses as tables, and the search against a
// fake MediaWiki over real HTTPS (the request sent, the hits taken, the replies refused), and the
// two open commands with a browser that records what it is given.

#include "help/help_commands.h"
#include "help/reference_lookup.h"
#include "tests/fakes/await_task.h"
#include "tests/fakes/fake_help_services.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace penwise {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using testing::FakeHit;
using testing::ScriptedReply;

// The rows fix the order of the steps: tags are removed before character references are decoded,
// so "&lt;script&gt;" ends as visible text and is not taken for a tag. A script or style element
// goes with its contents and leaves a space, other tags leave nothing.
TEST(CleanSnippet, TurnsMarkupIntoBoundedPlainText) {
  // References to zero, to surrogates or beyond U+10FFFF become a space. Entity names are case
  // sensitive, and an unknown name or one without its semicolon stays as written. The named
  // direction marks vanish, while the same marks given raw or by number become a space.
  struct Case {
    std::string snippet;
    std::string excerpt;
  } cases[] = {
      {R"(<span class="searchmatch">Kitap</span>, ciltli &amp; g&#246;zel)", "Kitap, ciltli & göz" "el"},
      {"a&#0;b&#xD800;c&#x110000;d&#9999999;e", "a b c d e"},
      {"&#x4B;&#X4c;&#77;", "KLM"},
      {"&AMP; &Amp; &amp &unknown; &auml;&Auml;", "&AMP; &Amp; &amp &unknown; äÄ"},
      {"a&lrm;b&rlm;c", "abc"},
      {"&lt;b&gt;&quot;&apos;&nbsp;&ensp;&emsp;|", "<b>\"' |"},
      {"&bull;&middot;&hellip;&ndash;&mdash;&lsquo;&rsquo;&ldquo;&rdquo;&laquo;&raquo;", "•·…–—‘’“”«»"},
      {"&ouml;&Ouml;&uuml;&Uuml;&ccedil;&Ccedil;&eacute;&Eacute;", "öÖüÜçÇéÉ"},
      {"önce<script type='x'>alert(1)</script>sonra", "önce sonra"},
      {"önce<SCRIPT>\nkötü\n</script >sonra<style>p{}</style>son", "önce sonra son"},
      {"a<b>b</b>c<br/>d<", "abcd<"},
      {"&lt;script&gt;alert(1)&lt;/script&gt;", "<script>alert(1)</script>"},
      {"<span></span>", ""},
      {" a\u0001b\u007F\u200Ec\u202Ad\u2069e\u0085f\u00A0 g\uFEFF ", "a b c d e\u0085f g"},
      {"&#x202E;x&#8206;y", "x y"},
  };
  for (const Case& c : cases) EXPECT_EQ(clean_snippet(c.snippet), c.excerpt) << c.snippet;
}

TEST(CleanSnippet, CutsOnWholeCharactersAt1200Units) {
  // One unit per letter, so 1300 letters are cut to 1200.
  EXPECT_EQ(clean_snippet(std::string(1300, 'a')), std::string(1200, 'a'));
  std::string astral;
  for (int i = 0; i < 700; ++i) astral += "😀";
  std::string expected;
  // Each emoji takes two UTF-16 units, so 600 of the 700 fill the limit exactly.
  for (int i = 0; i < 600; ++i) expected += "😀";
  EXPECT_EQ(clean_snippet(astral), expected);
  // The leading letter shifts the pairs: 1 + 599 * 2 is 1199, and one more emoji would make 1201.
  // It is left out whole, not split, so the expected text is four UTF-8 bytes shorter.
  EXPECT_EQ(clean_snippet("a" + astral), "a" + expected.substr(0, expected.size() - 4));
}

TEST(Whitespace, CollapsesWithThePagesSet) {
  EXPECT_EQ(collapse_whitespace("  iki   kelime \t "), "iki kelime");
  // The ideographic space and the byte order mark next to it form one run and become one space.
  EXPECT_EQ(collapse_whitespace("a\u00A0b\u3000\uFEFFc"), "a b c");
  // U+0085 is not in the set and stays, unlike in Unicode's own list of white space.
  EXPECT_EQ(collapse_whitespace("a\u0085b"), "a\u0085b");
}

// Dictionary and encyclopedia are separate servers, so a search sent to the wrong one can be
// noticed. As members are built in order, the authority, both wikis and the browser have to stand
// before the backend that uses them.
class ReferenceTest : public ::testing::Test {
 protected:
  testing::TestAuthority authority;
  testing::FakeMediaWiki dictionary{authority};
  testing::FakeMediaWiki encyclopedia{authority};
  // The test keeps its own share of the opener, so it can read the recorded addresses after the
  // backend has used it.
  std::shared_ptr<testing::RecordingOpener> browser = std::make_shared<testing::RecordingOpener>();
  base::Runtime runtime;
  // The help address lies under the reserved name "invalid" because no test here asks a help
  // question.
  HelpBackend help = new_help_backend(HelpServices{.help_base = "https://help.invalid",
                                                   .dictionary_base = dictionary.origin(),
                                                   .encyclopedia_base = encyclopedia.origin(),
                                                   .license_address = "https://licenses.example/licenses/by-sa/4.0/",
                                                   .ca_file = authority.ca_file(),
                                                   .opener = browser,
                                                   .timings = {.connect_limit = 5s,
                                                               .help_deadline = 1500ms,
                                                               .reference_deadline = 1500ms}});

  // Takes the raw request, so malformed ones can be passed too; the overload below builds a
  // well-formed object.
  Result<json::value> lookup(const json::value& request) {
    return fakes::await_task(runtime, lookup_reference_value(help, request));
  }
  Result<json::value> lookup(std::string kind, std::string query, std::string id = "r1") {
    return lookup(json::object{{"requestId", id}, {"kind", kind}, {"query", query}});
  }
  // An error comes back as a JSON string, which equals neither true nor false, so a test expecting
  // a plain answer fails and shows the sentence.
  json::value open(const json::value& request) {
    auto answer = fakes::await_task(runtime, open_reference(runtime, help, request));
    return answer ? *answer : json::value(answer.error());
  }
  static std::string refusal(const Result<json::value>& answer) { return answer ? "<answer>" : answer.error(); }
  // Keeps the order of the results, so the comparisons check the order as well.
  static json::value titles(const json::value& answer) {
    json::array out;
    for (const auto& result : answer.at("results").as_array()) out.push_back(result.at("title"));
    return out;
  }
};

TEST_F(ReferenceTest, SearchesTheNormalisedQueryAndAnswersCleanCards) {
  // The hits are stored under the normalised query; the blanks typed below have to be trimmed and
  // collapsed for them to be found.
  dictionary.add("kitap okumak", {{"Kitap", R"(<span class="searchmatch">kitap</span> &amp; defter)"},
                                  {"Kitap okumak/deyim", ""}});
  const auto answer = lookup("dictionary", " \u00A0kitap \t  okumak\u3000");
  ASSERT_TRUE(answer) << answer.error();
  const std::string base = dictionary.origin();
  // In an address a space of the title becomes an underscore and a slash becomes %2F, so "Kitap
  // okumak/deyim" remains a single path segment.
  EXPECT_EQ(*answer, json::parse(R"({"kind":"dictionary","query":"kitap okumak","results":[)"
                                 R"({"title":"Kitap","excerpt":"kitap & defter","url":")" + base + R"(/wiki/Kitap"},)"
                                 R"({"title":"Kitap okumak/deyim","excerpt":"","url":")" + base +
                                 R"(/wiki/Kitap_okumak%2Fdeyim"}]})"));
  const auto requests = dictionary.peer().requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& sent = requests.front();
  EXPECT_EQ(sent.method, "GET");
  // The whole target is compared, so the order of the parameters counts too. Here the space is
  // written as a plus sign, unlike in the article addresses.
  EXPECT_EQ(sent.target,
            "/w/api.php?action=query&list=search&format=json&formatversion=2&srnamespace=0&srprop=snippet&srlimit=5"
            "&srsearch=kitap+okumak");
  EXPECT_EQ(sent.header("Accept"), std::vector<std::string>{"application/json"});
  EXPECT_EQ(sent.header("Cache-Control"), std::vector<std::string>{"no-store"});
  // A dictionary search must not also ask the encyclopedia.
  EXPECT_TRUE(encyclopedia.peer().requests().empty());
}

TEST_F(ReferenceTest, TakesOnlyTheFirstFiveHitsOfTheMainNamespaceWithoutRepeats) {
  // Of the first five hits the talk page is dropped for its namespace, " Ağaç " repeats a title
  // once trimmed, and "." has no article address. "AĞAÇ" stays because titles are compared by
  // exact case. "Altıncı" is the sixth and is not looked at.
  encyclopedia.add("ağaç", {{"Tartışma:Ağaç", "x", 1}, {"Ağaç", "a"}, {" Ağaç ", "b"}, {"AĞAÇ", "c"}, {".", "d"},
                             {"Altıncı", "e"}});
  const auto answer = lookup("encyclopedia", "ağaç");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(titles(*answer), json::parse(R"(["Ağaç","AĞAÇ"])"));
  EXPECT_EQ(std::string(answer->at("results").as_array()[0].at("url").as_string()),
            encyclopedia.origin() + "/wiki/A%C4%9Fa%C3%A7");

  // The first five hits are all outside the main namespace. "F" would be acceptable but stands
  // sixth, so the list stays empty: the cut to five comes before the filtering and is not filled
  // up afterwards.
  encyclopedia.add("yan", {{"A", "", 1}, {"B", "", 2}, {"C", "", 4}, {"D", "", 6}, {"E", "", 1}, {"F", ""}});
  const auto other = lookup("encyclopedia", "yan");
  ASSERT_TRUE(other) << other.error();
  EXPECT_TRUE(other->at("results").as_array().empty());
}

// A bad hit costs only itself. Those dropped have a title that is no string, a null snippet, a
// snippet of 8001 letters and a namespace written as 0.0, which JSON reads as a floating-point
// number and not as the integer 0.
TEST_F(ReferenceTest, MalformedHitsAreDroppedOneByOne) {
  encyclopedia.reply_with([] {
    ScriptedReply reply = ScriptedReply::text(
        200, R"({"query":{"search":[{"title":5,"snippet":""},{"title":"Az","snippet":null},)"
             R"({"title":"Uzun","snippet":")" + std::string(8001, 'a') + R"("},{"title":"Sıfır","snippet":"","ns":0.0},)"
             R"({"title":"İyi","snippet":"<i>iyi</i>","ns":0}]}})");
    reply.headers = {{"Content-Type", "application/json"}};
    return reply;
  }());
  const auto answer = lookup("encyclopedia", "iyi");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(titles(*answer), json::parse(R"(["İyi"])"));
}

TEST_F(ReferenceTest, RefusedRepliesGiveTheirSentences) {
  const auto json_reply = [](int status, std::string body) {
    ScriptedReply reply = ScriptedReply::text(status, std::move(body));
    reply.headers = {{"Content-Type", "application/json; charset=utf-8"}};
    return reply;
  };
  // Valid JSON with a usable, empty hit list; the padding alone takes it over the cap, so the
  // length has to be the reason for the refusal.
  ScriptedReply too_long = json_reply(200, "{\"query\":{\"search\":[]},\"pad\":\"" + std::string(kHelpReplyCap, 'p') + "\"}");
  // The body would be accepted as it is; only the content type set below makes it a refused reply.
  ScriptedReply html = json_reply(200, R"({"query":{"search":[]}})");
  html.headers = {{"Content-Type", "text/html; charset=utf-8"}};
  // An error object refuses the reply even when a hit list is beside it, while an error given as
  // plain text is ignored. A missing or wrongly typed list is unsupported, but an empty list is a
  // valid answer.
  struct Case {
    ScriptedReply reply;
    std::string_view expected;
  } cases[] = {
      {json_reply(200, R"({"error":{"code":"badvalue","info":"x"},"query":{"search":[]}})"), kReferenceSearchFailed},
      {json_reply(200, R"({"error":"text","query":{"search":[]}})"), ""},
      {json_reply(200, R"({"query":{}})"), kUnsupportedReferenceReply},
      {json_reply(200, R"({"query":{"search":{}}})"), kUnsupportedReferenceReply},
      {json_reply(200, R"([])"), kUnsupportedReferenceReply},
      {too_long, invalid_reply_text(HelpRequestKind::reference)},
      {html, invalid_reply_text(HelpRequestKind::reference)},
      {json_reply(429, "{}"), rate_limited_text(HelpRequestKind::reference)},
      {json_reply(404, "{}"), "Kaynak hizmeti şu anda kullanılamıyor (HTTP 404)."},
  };
  for (const Case& c : cases) {
    encyclopedia.reply_with(c.reply);
    const auto answer = lookup("encyclopedia", "kavram");
    if (c.expected.empty()) {
      EXPECT_TRUE(answer) << answer.error();
    } else {
      EXPECT_EQ(refusal(answer), c.expected);
    }
  }
}

TEST_F(ReferenceTest, ASlowWikiRunsIntoTheDeadlineAndACancelEndsASearch) {
  ScriptedReply slow = ScriptedReply::text(200, R"({"query":{"search":[]}})");
  // The same slow reply serves both halves: the first search has to run into the 1500 ms deadline,
  // the second is cancelled before it.
  slow.delay = 5s;
  encyclopedia.reply_with(slow);
  EXPECT_EQ(refusal(lookup("encyclopedia", "yavaş")), "Kaynak araması zamanında tamamlanmadı. Daha sonra tekrar deneyin.");

  auto running = runtime.spawn_future(fakes::optionally(
      lookup_reference_value(help, json::object{{"requestId", "r9"}, {"kind", "encyclopedia"}, {"query", "yavaş"}})));
  // The search that timed out was counted as well, so the second request is the one to wait for.
  // Cancelling earlier could stop the search before it was sent.
  ASSERT_TRUE(encyclopedia.peer().wait_for_requests(2, 5s));
  ASSERT_TRUE(cancel_reference(help, "r9"));
  ASSERT_EQ(running.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(refusal(*running.get()), "Kaynak araması iptal edildi.");
  auto registry = help.registry->lock();
  ASSERT_TRUE(registry);
  // Both searches have left the registry, whether the deadline or the cancel ended them.
  EXPECT_TRUE((*registry)->active.empty());
}

TEST_F(ReferenceTest, RequestsAndQueriesAreCheckedBeforeAnythingIsSent) {
  // Eight words are the most allowed; the first row of the table has nine.
  EXPECT_TRUE(lookup("dictionary", "bir iki üç dört beş altı yedi sekiz"));
  EXPECT_TRUE(lookup("dictionary", "sol\tsağ"));
  // The longest query accepted, in letters; the table tries 121.
  EXPECT_TRUE(lookup("dictionary", std::string(120, 'k')));
  // A bad text gives kInvalidReferenceQuery. An unknown kind, a query that is no string, an
  // ill-formed id or a request that is no object gives kInvalidReferenceSearch. The kind is case
  // sensitive.
  struct Case {
    json::value request;
    std::string_view expected;
  } cases[] = {
      {json::object{{"requestId", "r"}, {"kind", "dictionary"}, {"query", "1 2 3 4 5 6 7 8 9"}}, kInvalidReferenceQuery},
      {json::object{{"requestId", "r"}, {"kind", "dictionary"}, {"query", std::string(121, 'k')}}, kInvalidReferenceQuery},
      {json::object{{"requestId", "r"}, {"kind", "dictionary"}, {"query", " \u00A0 "}}, kInvalidReferenceQuery},
      {json::object{{"requestId", "r"}, {"kind", "dictionary"}, {"query", std::string("a\0", 2)}}, kInvalidReferenceQuery},
      {json::object{{"requestId", "r"}, {"kind", "Dictionary"}, {"query", "kitap"}}, kInvalidReferenceSearch},
      {json::object{{"requestId", "r"}, {"kind", "dictionary"}, {"query", 1}}, kInvalidReferenceSearch},
      {json::object{{"requestId", "r/1"}, {"kind", "dictionary"}, {"query", "kitap"}}, kInvalidReferenceSearch},
      {json::value(nullptr), kInvalidReferenceSearch},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(lookup(c.request)), c.expected) << c.request;
  // Only the three valid queries arrived, in the order they were asked, and the tab in the second
  // one had become a space.
  EXPECT_EQ(dictionary.searches(), (std::vector<std::string>{"bir iki üç dört beş altı yedi sekiz", "sol sağ",
                                                             std::string(120, 'k')}));
}

// A percent sign in a title is itself encoded, so "%41" becomes "%2541" and cannot turn into "A".
// "." and ".." are refused after trimming because they would be read as steps in the path, while
// "..." is an ordinary name. The longest title accepted has 500 letters.
TEST_F(ReferenceTest, ArticleAddressesArePathSegments) {
  const HelpServices& services = help.services;
  const std::string base = encyclopedia.origin() + "/wiki/";
  struct Case {
    std::string title;
    std::optional<std::string> address;
  } cases[] = {
      {"Türk edebiyatı", base + "T%C3%BCrk_edebiyat%C4%B1"},
      {"  AC/DC ", base + "AC%2FDC"},
      {"%41\\?#", base + "%2541%5C%3F%23"},
      {".", std::nullopt},
      {" .. ", std::nullopt},
      {"...", base + "..."},
      {" \u2003", std::nullopt},
      {"a\tb", std::nullopt},
      {std::string(500, 'a'), base + std::string(500, 'a')},
      {std::string(501, 'a'), std::nullopt},
  };
  // The comparison includes the absent address, so a title that should be refused fails the test
  // if it gets any address at all.
  for (const Case& c : cases) {
    EXPECT_EQ(reference_article_url(services, ReferenceKind::encyclopedia, c.title), c.address) << c.title;
  }
}

TEST_F(ReferenceTest, OpensTheExactArticleAddressAndTheLicence) {
  EXPECT_EQ(open(json::object{{"kind", "dictionary"}, {"title", "Kitap evi/ön"}}), json::value(true));
  // A request that cannot be used answers false, not an error, whether the kind, the title or the
  // whole shape is wrong.
  EXPECT_EQ(open(json::object{{"kind", "Dictionary"}, {"title", "Kitap"}}), json::value(false));
  EXPECT_EQ(open(json::object{{"kind", "dictionary"}, {"title", ".."}}), json::value(false));
  EXPECT_EQ(open(json::object{{"kind", "dictionary"}}), json::value(false));
  EXPECT_EQ(open(json::value("Kitap")), json::value(false));
  const auto licence = fakes::await_task(runtime, open_reference_license(runtime, help));
  ASSERT_TRUE(licence);
  EXPECT_EQ(*licence, json::value(true));
  // Exactly two addresses reached the browser: the four refused requests opened nothing.
  EXPECT_EQ(browser->opened(), (std::vector<std::string>{dictionary.origin() + "/wiki/Kitap_evi%2F%C3%B6n",
                                                         "https://licenses.example/licenses/by-sa/4.0/"}));
}

TEST_F(ReferenceTest, AFailingBrowserAnswersFalse) {
  // This program does nothing and exits with a failure status, which the command has to report as
  // false. The opener is looked up at the time of the call, so replacing it here is enough.
  help.services.opener = std::make_shared<platform::ProcessOpener>("/bin/false");
  EXPECT_EQ(open(json::object{{"kind", "encyclopedia"}, {"title", "Kitap"}}), json::value(false));
  const auto licence = fakes::await_task(runtime, open_reference_license(runtime, help));
  ASSERT_TRUE(licence);
  EXPECT_EQ(*licence, json::value(false));
}

}  // namespace
}  // namespace penwise
