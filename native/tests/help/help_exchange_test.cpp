// The help question against a fake help service over real HTTPS: what is sent, how each kind of
// reply is answered, the deadline, cancels before, during and after the exchange, and the envelope.

#include "app/window_guard.h"
#include "help/help_assistant.h"
#include "help/help_commands.h"
#include "tests/fakes/await_task.h"
#include "tests/fakes/fake_help_services.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace penwise {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using testing::FakeHelpService;
using testing::ScriptedReply;

// Spelled out here instead of built with cancelled_text, so that a change of wording shows up as a
// failing test.
constexpr std::string_view kCancelled = "Yardım isteği iptal edildi.";
constexpr std::string_view kInvalidReply = "Yardım hizmetinden geçerli bir yanıt alınamadı.";

// An empty content_type leaves the headers as ScriptedReply::text made them; the table below uses
// that for a reply that names no type.
ScriptedReply json_reply(int status, std::string body, std::string content_type = "application/json") {
  ScriptedReply reply = ScriptedReply::text(status, std::move(body));
  if (!content_type.empty()) reply.headers = {{"Content-Type", std::move(content_type)}};
  return reply;
}

// The order of the members matters: the service is built from the authority, and the backend reads
// the service's origin and the authority's CA file. Destruction runs the other way, so the backend
// and the runtime are gone before the service they talk to.
class HelpExchangeTest : public ::testing::Test {
 protected:
  testing::TestAuthority authority;
  FakeHelpService service{authority};
  base::Runtime runtime;
  // The 1500 ms help deadline is chosen against the scripted delays: a reply held for 1 s still
  // arrives in time, one held for 5 s does not. The dictionary, encyclopedia and licence addresses
  // stay empty because these tests only ask help questions.
  HelpBackend help = new_help_backend(HelpServices{.help_base = service.origin(),
                                                   .dictionary_base = {},
                                                   .encyclopedia_base = {},
                                                   .license_address = {},
                                                   .ca_file = authority.ca_file(),
                                                   .opener = nullptr,
                                                   .timings = {.connect_limit = 5s,
                                                               .help_deadline = 1500ms,
                                                               .reference_deadline = 1500ms}});

  // Takes any JSON value, so a test can pass a malformed request unchanged, and waits for the
  // result on the test's own thread.
  Result<json::value> ask_request(const json::value& request) {
    return fakes::await_task(runtime, ask_help_value(help, request));
  }
  // The default id is used again by later calls in the same test, which works only because a
  // finished question no longer counts as running.
  Result<json::value> ask(const std::string& question, const std::string& id = "q1") {
    return ask_request(json::object{{"requestId", id}, {"question", question}});
  }
  // An unexpected success gives "<answer>", which equals none of the sentences, so the comparison
  // fails readably and error() is not read from a result that has none.
  static std::string refusal(const Result<json::value>& answer) { return answer ? "<answer>" : answer.error(); }

  // Question "q1" to a service that answers only after a second, and `stop` run once it was sent.
  Result<json::value> stopped_question(const std::function<void()>& stop) {
    // One second is shorter than the 1500 ms deadline. Without the stop the late answer would be
    // accepted, so a cancelled or closing result can only come from `stop`.
    ScriptedReply slow = json_reply(200, testing::help_answer_body("Geç.", "m", false));
    slow.delay = 1s;
    service.answer(slow);
    // The question runs on the runtime while this thread goes on to stop it. The future holds the
    // result in a wrapper, hence the dereference when it is returned.
    auto running = runtime.spawn_future(
        fakes::optionally(ask_help_value(help, json::object{{"requestId", "q1"}, {"question", "Soru?"}})));
    // Waiting until the request has arrived makes sure that `stop` meets a running exchange and
    // not one that is still to begin, which takes another path. It throws because gtest's ASSERT
    // macros cannot be used in a function that returns a value.
    if (!service.peer().wait_for_requests(1, 5s)) throw std::runtime_error("the question was not sent");
    stop();
    if (running.wait_for(5s) != std::future_status::ready) throw std::runtime_error("the question did not stop");
    return std::move(*running.get());
  }
};

TEST_F(HelpExchangeTest, SendsOnlyTheTrimmedQuestionAndAnswersTheCheckedReply) {
  // The blanks around the answer and the model have to be trimmed and the unknown key dropped, as
  // the comparison below allows exactly three members.
  service.answer(json_reply(200, R"({"answer":"  Ayarlardan.\n ","model":" help-1 ","cached":true,"extra":1})",
                            "application/json; charset=utf-8"));
  // The no-break space and the byte order mark count as white space at the ends, just like the
  // tab.
  const auto answer = ask("\u00A0 Kredi nasıl alınır?\t\uFEFF");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, json::parse(R"({"answer":"Ayarlardan.","model":"help-1","cached":true})"));
  const auto requests = service.peer().requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& sent = requests.front();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/v1/help/ask");
  // The request id must not appear in the body; it only serves the registry on this side. Both
  // texts are compared as parsed JSON, so formatting does not matter.
  EXPECT_EQ(json::parse(sent.body), json::parse(R"({"question":"Kredi nasıl alınır?"})"));
  EXPECT_EQ(sent.header("Accept"), std::vector<std::string>{"application/json"});
  EXPECT_EQ(sent.header("Cache-Control"), std::vector<std::string>{"no-store"});
  EXPECT_EQ(sent.header("Content-Type"), std::vector<std::string>{"application/json"});
  // Only the product name is compared, so the test does not depend on the version that follows it.
  ASSERT_EQ(sent.header("User-Agent").size(), 1u);
  EXPECT_TRUE(sent.header("User-Agent").front().starts_with("Penwise/")) << sent.header("User-Agent").front();
}

// The sentence tells which step refused. A wrong type, an excessive length or broken JSON gives
// kInvalidReply; readable JSON with the wrong shape or text gives kUnsupportedHelpReply. The
// status is judged before the type: the 503 sent as text/html still gets the HTTP 503 sentence,
// and a 301 is reported, not followed.
TEST_F(HelpExchangeTest, EveryKindOfReplyGetsItsSentence) {
  const std::string good = testing::help_answer_body("Tamam.", "m", false);
  ScriptedReply announced_too_long = json_reply(200, "{");
  // Announces one byte more than the cap, although the body is a single character.
  announced_too_long.declared_length = kHelpReplyCap + 1;
  // With its two quotes the body is kHelpReplyCap + 2 bytes long. Chunked transfer announces no
  // total length, so the limit has to be noticed while reading, and the text is valid JSON, so
  // broken syntax cannot be the reason for the refusal.
  ScriptedReply chunked_too_long = json_reply(200, "\"" + std::string(kHelpReplyCap, 'a') + "\"");
  chunked_too_long.chunked = true;
  // The quotes and kHelpReplyCap - 2 letters make exactly the cap. This body is still read and
  // parsed, and is refused only because a string is not an answer object, which shows that the cap
  // itself is allowed.
  const std::string exact = "\"" + std::string(kHelpReplyCap - 2, 'a') + "\"";
  struct Case {
    ScriptedReply reply;
    std::string expected;  // empty: the exchange itself succeeds and the reply check decides
  } cases[] = {
      {json_reply(429, good), "Yardım için soru sınırına ulaşıldı. Bir dakika sonra tekrar deneyin."},
      {json_reply(301, good), "Yardım hizmeti şu anda kullanılamıyor (HTTP 301). Daha sonra tekrar deneyin."},
      {json_reply(503, good, "text/html"), "Yardım hizmeti şu anda kullanılamıyor (HTTP 503). Daha sonra tekrar deneyin."},
      {json_reply(200, good, "text/html"), std::string(kInvalidReply)},
      {json_reply(200, good, "application/json-patch"), std::string(kInvalidReply)},
      {json_reply(200, good, "application/+json"), std::string(kInvalidReply)},
      {json_reply(200, "{\"answer\":"), std::string(kInvalidReply)},
      {announced_too_long, std::string(kInvalidReply)},
      {chunked_too_long, std::string(kInvalidReply)},
      {json_reply(200, exact), std::string(kUnsupportedHelpReply)},
      {json_reply(200, good, "Application/Vnd.Morvane.Help+JSON ; charset=utf-8"), ""},
      {json_reply(200, good, ""), ""},
      {json_reply(200, R"({"answer":"a\u0000b","model":"m","cached":false})"), std::string(kUnsupportedHelpReply)},
      {json_reply(200, R"({"answer":"a","model":"m","cached":"true"})"), std::string(kUnsupportedHelpReply)},
      {json_reply(200, R"({"answer":"  ","model":"m","cached":false})"), std::string(kUnsupportedHelpReply)},
      {json_reply(200, R"({"answer":"a","model":"m\tx","cached":false})"), std::string(kUnsupportedHelpReply)},
      {json_reply(200, R"({"answer":"satır\n\tiki","model":"fallback","cached":false})"), ""},
  };
  int id = 0;
  for (const Case& c : cases) {
    service.answer(c.reply);
    // Each row asks under its own id, "case1", "case2" and so on, so no row depends on what the
    // one before left in the registry.
    const auto answer = ask("Soru?", "case" + std::to_string(++id));
    if (c.expected.empty()) {
      EXPECT_TRUE(answer) << id << ": " << answer.error();
    } else {
      EXPECT_EQ(refusal(answer), c.expected) << id;
    }
  }
}

TEST_F(HelpExchangeTest, QuestionsAndIdsAreCheckedBeforeAnythingIsSent) {
  const std::string most(500, 'x');
  // The limit of 500 counts after trimming: the padded question passes, while the same text with
  // one more letter, 501 in all, is refused below.
  EXPECT_TRUE(ask("   " + most + "\n "));
  // Tabs and line feeds inside a question are allowed; the bell character in the table below is
  // not.
  EXPECT_TRUE(ask("bir\tiki\nüç", "q2"));
  // A bad question under a good id gets kInvalidHelpQuestion. An id that is missing, too long or
  // holds a dot, or a request that is no object, gets kInvalidHelpRequest.
  struct Case {
    json::value request;
    std::string_view expected;
  } cases[] = {
      {json::object{{"requestId", "q3"}, {"question", most + "y"}}, kInvalidHelpQuestion},
      {json::object{{"requestId", "q3"}, {"question", "zil\u0007"}}, kInvalidHelpQuestion},
      {json::object{{"requestId", "q3"}, {"question", " \u3000 "}}, kInvalidHelpQuestion},
      {json::object{{"requestId", "q3"}, {"question", 5}}, kInvalidHelpQuestion},
      {json::object{{"requestId", "q.3"}, {"question", "Soru"}}, kInvalidHelpRequest},
      {json::object{{"requestId", std::string(101, 'a')}, {"question", "Soru"}}, kInvalidHelpRequest},
      {json::object{{"question", "Soru"}}, kInvalidHelpRequest},
      {json::value("Soru"), kInvalidHelpRequest},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(ask_request(c.request)), c.expected) << c.request;
  // The two valid questions are the only ones that reached the service.
  EXPECT_EQ(service.peer().requests().size(), 2u);
}

TEST_F(HelpExchangeTest, ASlowServiceRunsIntoTheDeadline) {
  ScriptedReply slow = json_reply(200, testing::help_answer_body("Geç.", "m", false));
  // Far beyond the 1500 ms deadline, so the deadline has to end the exchange.
  slow.delay = 5s;
  service.answer(slow);
  EXPECT_EQ(refusal(ask("Soru?")), "Yardım asistanı zamanında yanıt vermedi. Daha sonra tekrar deneyin.");
  // The request left the registry: the same id may ask again.
  service.answer(json_reply(200, testing::help_answer_body("Şimdi.", "m", false)));
  EXPECT_TRUE(ask("Soru?"));
}

TEST_F(HelpExchangeTest, ACancelWhileTheQuestionRunsEndsItAndLeavesNothingBehind) {
  EXPECT_EQ(refusal(stopped_question([this] { static_cast<void>(cancel_help(help, "q1")); })), kCancelled);
  auto registry = help.registry->lock();
  ASSERT_TRUE(registry);
  EXPECT_TRUE((*registry)->active.empty());
  // A cancel that finds its request running is not remembered as well; otherwise the next question
  // with the same id would be refused without cause.
  EXPECT_TRUE((*registry)->recently_cancelled.empty());
}

// The early cancel is remembered and used up by the first question with that id, which is never
// sent. The second one with the same id goes through.
TEST_F(HelpExchangeTest, ACancelBeforeTheQuestionStopsItUnsentOnce) {
  ASSERT_TRUE(cancel_help(help, "a"));
  EXPECT_EQ(refusal(ask("Soru?", "a")), kCancelled);
  EXPECT_TRUE(service.peer().requests().empty());
  EXPECT_TRUE(ask("Soru?", "a"));
}

// Closing ends the running question with the ordinary cancel sentence, while new ones get
// kWindowClosing until the closing with the same number, 7, is ended.
TEST_F(HelpExchangeTest, ClosingStopsTheRunningQuestionAndRefusesNewOnes) {
  EXPECT_EQ(refusal(stopped_question([this] { begin_help_closing(help, 7); })), kCancelled);
  EXPECT_EQ(refusal(ask("Soru?", "q2")), kWindowClosing);
  end_help_closing(help, 7);
  EXPECT_TRUE(ask("Soru?", "q2"));
}

TEST_F(HelpExchangeTest, WithoutAClientNothingIsSent) {
  // A backend may exist without a client; a question then has to be answered with a sentence and
  // must not touch the null pointer.
  help.client = nullptr;
  EXPECT_EQ(refusal(ask("Soru?")), cannot_connect_text(HelpRequestKind::help));
}

TEST_F(HelpExchangeTest, AnUnreachableServiceCannotBeConnected) {
  // The address is read when the question is asked, so changing the field after the backend was
  // built takes effect. Nothing is expected to listen on port 1 of the loopback address.
  help.services.help_base = "https://127.0.0.1:1";
  EXPECT_EQ(refusal(ask("Soru?")), cannot_connect_text(HelpRequestKind::help));
}

TEST(HelpEnvelope, CarriesTheValueOrTheSentenceUnchanged) {
  EXPECT_EQ(envelope_help_result(json::value(json::object{{"a", 1}})), json::parse(R"({"ok":true,"value":{"a":1}})"));
  EXPECT_EQ(envelope_help_result(fail("Yardım isteği iptal edildi.")),
            json::parse(R"({"ok":false,"error":{"message":"Yardım isteği iptal edildi."}})"));
}

// A missing header counts as JSON, an empty one does not. The suffix form needs a name before it:
// "a+json" passes, "+json" does not. A control character or a non-ASCII byte refuses the value
// even inside a parameter, except for the tab.
TEST(HelpContentType, AcceptsJsonAndJsonSuffixesOnly) {
  struct Case {
    std::optional<std::string> value;
    bool json;
  } cases[] = {
      {std::nullopt, true},
      {"application/json", true},
      {" APPLICATION/JSON ;charset=utf-8", true},
      {"application/problem+json", true},
      {"application/vnd.morvane-help.v1+json; charset=utf-8", true},
      {"application/a+json", true},
      {"application/+json", false},
      {"application/json-seq", false},
      {"application/jsonx", false},
      {"text/json", false},
      {"application/x_y+json", false},
      {"", false},
      {"; charset=utf-8", false},
      {"application/json\x01", false},
      {"application/json; name=\xC3\xA7", false},
      {"application/json;\tcharset=utf-8", true},
  };
  for (const Case& c : cases) {
    // The unrelated header has to be skipped, and the lower-case name has to be found as well as
    // the usual spelling.
    platform::HttpHeaders headers = {{"X-Other", "1"}};
    if (c.value) headers.emplace_back("content-type", *c.value);
    EXPECT_EQ(is_json_content_type(headers), c.json) << c.value.value_or("<none>");
  }
  // The second header does not undo the first one, which already named JSON.
  EXPECT_TRUE(is_json_content_type({{"Content-Type", "application/json"}, {"Content-Type", "text/html"}}));
}

TEST(HelpText, ControlCharactersAndLimits) {
  // The flag permits tab, line feed and carriage return. U+0085 does not count as a control
  // character here, while U+007F does even with the flag set.
  EXPECT_FALSE(has_control_characters("a\tb\nc\rd\u0085", true));
  EXPECT_TRUE(has_control_characters("a\tb", false));
  EXPECT_TRUE(has_control_characters("a\x7F", true));
  // Lengths are counted in UTF-16 units: an emoji is two, so two of them fill a limit of 4 and
  // three need 6, more than 5. Counting characters would let the three pass.
  EXPECT_TRUE(valid_text("😀😀", 4, false));
  EXPECT_FALSE(valid_text("😀😀😀", 5, false));
  // White space alone is refused however much room the limit leaves.
  EXPECT_FALSE(valid_text("\u2003\u00A0", 10, true));
}

}  // namespace
}  // namespace penwise
