// The shell's pieces that need no window: grants, calls and replies, argument reading, the
// responder, asset lookup and policy, menu accelerators, dialog answers.

#include "shell/assets.h"
#include "shell/dialogs.h"
#include "shell/ipc.h"
#include "shell/menu.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <thread>

namespace penwise::shell {
namespace {

namespace json = boost::json;

// is_granted must find one grant whose command, window label and page origin all fit. Commands and
// labels are compared byte for byte, so a trailing space or a changed capital refuses the call.
// Wildcards are exercised in the label: "ma*" takes "ma" and "main", while "?ain" takes "rain" but
// not "ain".
TEST(Grants, CommandWindowPatternAndLocalPageMustAllMatch) {
  // Each grant holds a command, a label pattern and whether it is for the local page. The last one
  // is for a page that is not local, so its cases below pass false and still expect a grant.
  const std::vector<Grant> grants = {
      {"save_document", "main", true},
      {"plugin:event|listen", "ma*", true},
      {"remote_ok", "?ain", false},
  };
  struct Case {
    const char* command;
    const char* label;
    bool local;
    bool granted;
  } cases[] = {
      {"save_document", "main", true, true},
      {"save_document", "main", false, false},      // not our page
      {"save_document", "Main", true, false},       // labels are case-sensitive
      {"save_document", "main2", true, false},      // exact without wildcards
      {"Save_document", "main", true, false},       // command names too
      {"save_document ", "main", true, false},
      {"plugin:event|listen", "main", true, true},
      {"plugin:event|listen", "ma", true, true},    // "*" may be empty
      {"plugin:event|listen", "xmain", true, false},
      {"remote_ok", "rain", false, true},
      {"remote_ok", "ain", false, false},           // "?" is exactly one
      {"unknown", "main", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_granted(grants, c.command, c.label, c.local), c.granted) << c.command << " / " << c.label;
  }
}

TEST(Calls, WireFormatOfCallsAndReplies) {
  // parse_call reads the unframed form, in which every argument travels inside the JSON itself.
  // The value of "contents" is the two-character text "{}", not an object, and must come back as
  // that text.
  auto call = parse_call(R"({"cmd":"store_workspace","args":{"contents":"{}"}})");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->command, "store_workspace");
  EXPECT_EQ(call->args.at("contents"), "{}");
  auto bare = parse_call(R"({"cmd":"load_workspace"})");
  ASSERT_TRUE(bare);
  // "args" may be left out and then reads as an empty object, so a command without arguments needs
  // no special case. An "args" that is present but is an array is refused below.
  EXPECT_TRUE(bare->args.empty());
  // A member named twice, at any depth, is refused rather than read as its last value.
  for (const char* bad : {"", "[]", "{\"cmd\":1}", "{\"args\":{}}", "{\"cmd\":\"x\",\"args\":[]}", "{\"cmd\":\"x\"} x",
                          R"({"cmd":"x","cmd":"y"})", R"({"cmd":"x","args":{"a":1,"a":2}})",
                          R"({"cmd":"x","args":{"post":{"title":"a","t\u0069tle":"b"}}})",
                          R"({"cmd":"x","args":{"a":[{"b":1,"b":1}]}})"}) {
    EXPECT_EQ(parse_call(bad).error(), kMalformedCall) << bad;
  }
  // The same name in different objects is no repeat.
  EXPECT_TRUE(parse_call(R"({"cmd":"x","args":{"a":{"a":{"a":1}},"b":[{"a":1},{"a":2}]}})"));
  // Deeper than Boost.JSON's default limit of 32.
  EXPECT_TRUE(parse_call(R"({"cmd":"x","args":{"a":)" + std::string(100, '[') + std::string(100, ']') + "}}"));

  // Both sides are parsed before they are compared, so the order of members and the spacing of the
  // reply text are free to change. What is fixed is the "kind" member and the name under which the
  // payload sits.
  EXPECT_EQ(json::parse(reply_text(json::value{{"canceled", true}})), json::parse(R"({"kind":"value","value":{"canceled":true}})"));
  // A null result still carries its "value" member, so a command that returns nothing can be told
  // from a reply that lacks its payload.
  EXPECT_EQ(json::parse(reply_text(json::value(nullptr))), json::parse(R"({"kind":"value","value":null})"));
  EXPECT_EQ(json::parse(reply_text(fail("Belge kaydedilemedi."))),
            json::parse(R"({"kind":"error","error":"Belge kaydedilemedi."})"));
}

TEST(Calls, LargeArgumentsTravelBesideTheCallUnescaped) {
  // The text holds quotes and backslash sequences on purpose. Raw values are not JSON-decoded on
  // their way in, so the argument must equal these bytes exactly, with \" and \n still two
  // characters each.
  const std::string contents = R"({"version":1,"documents":[{"title":"\"alıntı\"\n"}]})";
  const std::string_view raw[] = {contents};
  KeptArguments kept;
  // The head names the argument under "raw", and its "parts" list picks texts by index: [0] means
  // the first raw value alone. The result joins the ordinary arguments, so a command handler reads
  // it like the others.
  auto call = parse_framed_call(R"({"cmd":"store_workspace","args":{},"raw":{"contents":{"parts":[0]}}})", raw, kept);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->command, "store_workspace");
  EXPECT_EQ(call->args.at("contents").as_string(), contents);
  // The call gave no "id", so the argument is delivered without being kept as a base for a later
  // call.
  EXPECT_EQ(kept.find("store_workspace", "contents"), nullptr);

  // The number says how many of the shared texts accompany the call. It is chosen so that the
  // fault in the note is the one met: the span without a base comes with 0 texts, since a text
  // left over would be refused for its own reason.
  struct Case {
    const char* text;
    std::size_t values;
  };
  const Case malformed[] = {
      {R"({"cmd":"x","args":{}})", 1},                                          // no parts
      {R"({"cmd":"x","raw":{"a":{"parts":[0,1]}}})", 1},                         // fewer texts than parts
      {R"({"cmd":"x","raw":{}})", 1},                                            // a text left over
      {R"({"cmd":"x","raw":{"a":{"parts":["0"]}}})", 1},                         // a part that is no index
      {R"({"cmd":"x","raw":{"a":{"parts":[-1]}}})", 1},                          // a negative index
      {R"({"cmd":"x","raw":["a"]})", 1},                                         // names that are no map
      {R"({"cmd":"x","raw":{"a":[0]}})", 1},                                     // parts without their member
      {R"({"cmd":"x","raw":{"a":{"parts":[0],"more":1}}})", 1},                  // an unknown member
      {R"({"cmd":"x","args":{"a":"kept"},"raw":{"a":{"parts":[0]}}})", 1},       // a name the arguments hold
      {R"({"cmd":"x","raw":{"a":{"parts":[0]},"b":{"parts":[0]}}})", 2},         // a text used twice
      {R"({"cmd":"x","raw":{"a":{"parts":[[0,1]]}}})", 0},                       // a span without a base
      {R"({"cmd":"x","raw":{"a":{"parts":[0],"id":7}}})", 1},                    // an id that is no text
      {R"({"cmd":1,"raw":{"a":{"parts":[0]}}})", 1},                             // a malformed call
  };
  const std::string_view texts[] = {"1", "2"};
  for (const auto& c : malformed) {
    // In the case of the text used twice, two parts meet two texts, so comparing the totals would
    // accept it. Each text has to be used exactly once, which also leaves text 1 unclaimed there.
    EXPECT_EQ(parse_framed_call(c.text, std::span(texts, c.values), kept).error(), kMalformedCall) << c.text;
  }
}

TEST(Calls, AFramedArgumentNamesWhatItSharesWithTheLastOneKept) {
  KeptArguments kept;
  // Offsets below count UTF-8 bytes. The first text is 11 bytes long because "ş" takes two, the
  // second is 6, so the kept text has 17 bytes and its closing brace is at offset 16.
  const std::string_view first[] = {"{\"a\":\"şu\",", "\"b\":2}"};
  ASSERT_TRUE(parse_framed_call(R"({"cmd":"store","raw":{"contents":{"parts":[0,1],"id":"k1"}}})", first, kept));
  ASSERT_NE(kept.find("store", "contents"), nullptr);
  // The kept text is the parts already joined, stored under command and argument name together.
  // That is why the same argument name under another command finds nothing.
  EXPECT_EQ(kept.find("store", "contents")->text, R"({"a":"şu","b":2})");
  EXPECT_EQ(kept.find("other", "contents"), nullptr);

  // Only the changed middle travels; both ends are spans of the kept text.
  const std::string_view second[] = {"\"b\":3"};
  // A number in "parts" picks a raw text and a pair is an offset and a length in the kept text.
  // Here [0,11] gives the opening with "a", 0 gives the new "b":3, and [16,1] gives the closing
  // brace. "base" must name the kept id, and "id" names the joined result.
  auto call = parse_framed_call(R"({"cmd":"store","raw":{"contents":{"parts":[[0,11],0,[16,1]],"base":"k1","id":"k2"}}})",
                                second, kept);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->args.at("contents").as_string(), R"({"a":"şu","b":3})");
  EXPECT_EQ(kept.find("store", "contents")->id, "k2");

  // Another base, a span past the end or spans longer than the kept text together refuse the
  // call and keep what was kept.
  const char* refused[] = {
      R"({"cmd":"store","raw":{"contents":{"parts":[[0,1]],"base":"k1"}}})",
      R"({"cmd":"store","raw":{"contents":{"parts":[[11,7]],"base":"k2"}}})",
      R"({"cmd":"store","raw":{"contents":{"parts":[[0,17],[0,1]],"base":"k2"}}})",
      R"({"cmd":"store","raw":{"contents":{"parts":[[0,1.5]],"base":"k2"}}})",
      R"({"cmd":"other","raw":{"contents":{"parts":[[0,1]],"base":"k2"}}})",
  };
  // With 17 bytes kept, [11,7] would end at 18. The pair [0,17] and [0,1] each fit but add up to
  // 18, over the total allowed, which bounds how far a short message can expand. The last call
  // fails because nothing is kept for "other".
  for (const char* text : refused) EXPECT_EQ(parse_framed_call(text, {}, kept).error(), kMalformedCall) << text;
  EXPECT_EQ(kept.find("store", "contents")->id, "k2");

  // A call without an id forgets the kept text.
  auto whole = parse_framed_call(R"({"cmd":"store","raw":{"contents":{"parts":[[0,17]],"base":"k2"}}})", {}, kept);
  ASSERT_TRUE(whole);
  // The argument is built from the kept text before that text is dropped, so the call that ends
  // the chain still receives its full contents. The span [0,17] is exactly the whole text and is
  // within bounds.
  EXPECT_EQ(whole->args.at("contents").as_string(), R"({"a":"şu","b":3})");
  EXPECT_EQ(kept.find("store", "contents"), nullptr);
}

// Each step is one message from the window's page: its texts, and what the shell answers: a staging
// (no call), a call whose "contents" argument is the given text, or a refusal.
TEST(Calls, StagedTextsAreTheNextCallsFirstRawValues) {
  // The first text of a step is the JSON head and the others are its raw values. The steps of one
  // case run in order against the same staging, so each depends on what the earlier ones left.
  struct Step {
    std::vector<std::string_view> texts;
    const char* contents;  // nullptr: a staging; "!": refused
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  constexpr const char* kStaged = nullptr;
  // The loop compares this pointer, not the characters behind it, so a case has to use kRefused
  // itself rather than write "!" again.
  constexpr const char* kRefused = "!";
  const std::string_view one_part = R"({"cmd":"store","raw":{"contents":{"parts":[0]}}})";
  const std::string_view three_parts = R"({"cmd":"store","raw":{"contents":{"parts":[0,1,2]}}})";
  // In the first case the staging holds "ğa" and "b", a staging of 0 texts leaves them alone, and
  // the call adds "c": indices 0, 1 and 2 then join to "ğabc". Several later cases end with a call
  // that brings its own text, which would land at index 1 and be refused if the staging had
  // survived.
  const Case cases[] = {
      {"staged texts come first, in order, then the call's own",
       {{{R"({"stage":2})", "ğa", "b"}, kStaged}, {{R"({"stage":0})"}, kStaged}, {{three_parts, "c"}, "ğabc"}}},
      {"a call takes only what was staged since the last call",
       {{{R"({"stage":1})", "x"}, kStaged}, {{one_part}, "x"}, {{one_part}, kRefused}, {{one_part, "y"}, "y"}}},
      {"a refused call clears the staging",
       {{{R"({"stage":1})", "x"}, kStaged}, {{R"({"cmd":"store","raw":{}})"}, kRefused}, {{one_part, "y"}, "y"}}},
      {"an unreadable message clears the staging",
       {{{R"({"stage":1})", "x"}, kStaged}, {{"{"}, kRefused}, {{one_part, "y"}, "y"}}},
      {"a staging whose count is not its texts' clears the staging",
       {{{R"({"stage":1})", "x"}, kStaged}, {{R"({"stage":2})", "y"}, kRefused}, {{one_part, "z"}, "z"}}},
      {"a staging with another member is no staging",
       {{{R"({"stage":1})", "x"}, kStaged}, {{R"({"stage":1,"cmd":"store"})", "y"}, kRefused}, {{one_part}, kRefused}}},
      {"a negative count is refused", {{{R"({"stage":-1})"}, kRefused}}},
      {"staged texts that a call leaves unused refuse it",
       {{{R"({"stage":2})", "x", "y"}, kStaged}, {{one_part}, kRefused}, {{one_part, "z"}, "z"}}},
  };
  for (const Case& c : cases) {
    // Fresh state for each case keeps a staging left by one from shifting the indices of the next.
    KeptArguments kept;
    StagedTexts staged;
    for (const Step& step : c.steps) {
      auto answer = parse_framed_message(step.texts, staged, kept);
      if (step.contents == kRefused) {
        EXPECT_EQ(answer.error(), kMalformedCall) << c.name;
        // A refusal has to empty the staging whatever its cause. Otherwise texts meant for the
        // refused call would become the first raw values of the next one.
        EXPECT_TRUE(staged.empty()) << c.name;
      } else if (step.contents == kStaged) {
        ASSERT_TRUE(answer) << c.name;
        // Success has two forms: an empty optional means texts were staged and there is no call to
        // run, a filled one holds the call. Callers must check both levels before they use it.
        EXPECT_FALSE(answer->has_value()) << c.name;
      } else {
        ASSERT_TRUE(answer && answer->has_value()) << c.name;
        EXPECT_EQ((*answer)->args.at("contents").as_string(), step.contents) << c.name;
        EXPECT_TRUE(staged.empty()) << c.name;
      }
    }
  }
}

TEST(Calls, AStagedCallKeepsItsArgumentAndARefusedOneLeavesTheKeptText) {
  KeptArguments kept;
  StagedTexts staged;
  const std::string_view stage[] = {R"({"stage":2})", "{\"a\":", "1}"};
  ASSERT_TRUE(parse_framed_message(stage, staged, kept));
  // The call brings no raw text of its own: parts 0 and 1 both come from the staging. Their joined
  // text, 7 bytes long, is kept as "k1" just as if it had arrived in one message.
  const std::string_view call[] = {R"({"cmd":"store","raw":{"contents":{"parts":[0,1],"id":"k1"}}})"};
  ASSERT_TRUE(parse_framed_message(call, staged, kept));
  EXPECT_EQ(kept.find("store", "contents")->text, R"({"a":1})");

  // Staged, then refused for a span past the kept text: the kept text stays, the staging goes.
  ASSERT_TRUE(parse_framed_message(stage, staged, kept));
  // Parts 0 and 1 are valid, and the call fails at [0,99] since the kept text has 7 bytes. The
  // refusal must not leave a half-applied result: the staging is emptied but the kept text remains
  // usable.
  const std::string_view refused[] = {R"({"cmd":"store","raw":{"contents":{"parts":[0,1,[0,99]],"base":"k1"}}})"};
  EXPECT_FALSE(parse_framed_message(refused, staged, kept));
  EXPECT_TRUE(staged.empty());
  EXPECT_EQ(kept.find("store", "contents")->id, "k1");
  // The span [0,5] takes the opening of the kept text up to the colon and the call's own "2}"
  // completes it. Index 0 means that new text, which holds only because the refused call left
  // nothing staged.
  const std::string_view spans[] = {R"({"cmd":"store","raw":{"contents":{"parts":[[0,5],0],"base":"k1"}}})", "2}"};
  auto next = parse_framed_message(spans, staged, kept);
  ASSERT_TRUE(next && next->has_value());
  EXPECT_EQ((*next)->args.at("contents").as_string(), R"({"a":2})");
}

TEST(Calls, StagingPastItsBoundIsRefusedAndClearsWhatWasStaged) {
  KeptArguments kept;
  StagedTexts staged;
  // One half plus its bookkeeping fits, but a second half brings the total to the bound plus two
  // bookkeeping shares. The refusal therefore comes from the sum over messages, not from the size
  // of either one.
  const std::string half(StagedTexts::kMaxStagedBytes / 2, 'a');
  const std::string_view first[] = {R"({"stage":1})", half};
  ASSERT_TRUE(parse_framed_message(first, staged, kept));
  EXPECT_EQ(parse_framed_message(first, staged, kept).error(), kMalformedCall);
  EXPECT_TRUE(staged.empty());

  // Empty texts are no way around the bound: each counts for its bookkeeping.
  std::vector<std::string_view> empties(StagedTexts::kMaxStagedBytes / sizeof(std::string) / 2 + 2, "");
  // The first entry is the head, so the count is one less than the size. If the bound had room for
  // 100 string objects, each message would carry 51 empty texts: one fits, and two come to 102.
  const std::string count = R"({"stage":)" + std::to_string(empties.size() - 1) + "}";
  empties.front() = count;
  ASSERT_TRUE(parse_framed_message(empties, staged, kept));
  EXPECT_EQ(parse_framed_message(empties, staged, kept).error(), kMalformedCall);
  EXPECT_TRUE(staged.empty());

  // Up to the bound itself is accepted.
  const std::string most(StagedTexts::kMaxStagedBytes - sizeof(std::string), 'b');
  const std::string_view full[] = {R"({"stage":1})", most};
  // This text and one string object's size add up to exactly the bound. It fits because the
  // refusal just before emptied the staging, so the order of these three parts matters.
  ASSERT_TRUE(parse_framed_message(full, staged, kept));
  const std::string_view call[] = {R"({"cmd":"store","raw":{"contents":{"parts":[0]}}})"};
  auto whole = parse_framed_message(call, staged, kept);
  ASSERT_TRUE(whole && whole->has_value());
  EXPECT_EQ((*whole)->args.at("contents").as_string().size(), most.size());
}

TEST(Calls, ArgumentsAreReadByKeyAndType) {
  // The number 18446744073709551615 is the largest unsigned 64-bit value. Boost.JSON stores it as
  // unsigned but stores 3 as signed, so reading an unsigned argument has to accept both
  // representations.
  Invocation call{"x", json::parse(R"({"epoch": 3, "big": 18446744073709551615, "neg": -1, "text": "ğ",
                                       "flag": true, "none": null, "ratio": 1.5, "bytes": [0, 80, 255],
                                       "badBytes": [1, 256], "list": [1], "obj": {}})").as_object(),
                  "main", "", Responder([](Result<json::value>) {})};
  EXPECT_EQ(call.arg<std::uint64_t>("epoch").value(), 3u);
  EXPECT_EQ(call.arg<std::uint64_t>("big").value(), 18446744073709551615u);
  EXPECT_FALSE(call.arg<std::uint64_t>("neg"));
  // A fraction is refused rather than cut to 1, and out-of-range integers are refused in both
  // directions rather than wrapped. A double, in contrast, accepts the integer 3.
  EXPECT_FALSE(call.arg<std::uint64_t>("ratio"));
  EXPECT_EQ(call.arg<std::int64_t>("neg").value(), -1);
  EXPECT_FALSE(call.arg<std::int64_t>("big"));
  EXPECT_EQ(call.arg<double>("epoch").value(), 3.0);
  EXPECT_EQ(call.arg<std::string>("text").value(), "ğ");
  EXPECT_TRUE(call.arg<bool>("flag").value());
  EXPECT_EQ(call.arg<std::vector<std::uint8_t>>("bytes").value(), (std::vector<std::uint8_t>{0, 80, 255}));
  // One element outside 0 to 255 refuses the whole array; 256 is not reduced to a byte.
  EXPECT_FALSE(call.arg<std::vector<std::uint8_t>>("badBytes"));
  EXPECT_EQ(call.arg<json::array>("list").value(), json::array{1});
  EXPECT_TRUE(call.arg<json::object>("obj"));
  // Asking for a json::value takes the member as it is, so null counts as present here, while
  // optional_arg below reads null as absent.
  EXPECT_EQ(call.arg<json::value>("none").value(), nullptr);

  // A missing key and a value of the wrong type give the same error, which names the key.
  EXPECT_EQ(call.arg<std::string>("missing").error(), argument_error("missing"));
  EXPECT_EQ(call.arg<std::string>("epoch").error(), argument_error("epoch"));
  EXPECT_EQ(call.arg<bool>("text").error(), argument_error("text"));
  EXPECT_EQ(call.optional_arg<std::string>("missing").value(), std::nullopt);
  EXPECT_EQ(call.optional_arg<std::string>("none").value(), std::nullopt);
  EXPECT_EQ(call.optional_arg<std::string>("text").value(), "ğ");
  // Optional covers absence and null alone. A value that is present with the wrong type is still
  // an error, so a caller's mistake is not mistaken for an omitted argument.
  EXPECT_EQ(call.optional_arg<std::string>("flag").error(), argument_error("flag"));
}

TEST(Calls, AResponderAnswersOnceAndADroppedOneRejects) {
  std::vector<std::string> answers;
  // The callback writes to answers by reference, so the list is declared before the responders and
  // outlives them. Replies are recorded in the order they are sent, including those sent from
  // destructors.
  const auto record = [&answers](Result<json::value> reply) { answers.push_back(reply_text(std::move(reply))); };
  {
    Responder responder(record);
    EXPECT_FALSE(responder.answered());
    EXPECT_TRUE(responder.resolve(1));
    // The second answer returns false and must not reach the callback, which is why "ikinci" is
    // missing from the expected list.
    EXPECT_FALSE(responder.reject("ikinci"));
    EXPECT_TRUE(responder.answered());
  }
  {
    Responder dropped(record);
    Responder moved = std::move(dropped);
    // Moving hands over the duty to answer: the source can no longer respond and sends nothing
    // when destroyed. The new owner, never answered, sends kUnanswered at the end of the block.
    EXPECT_FALSE(dropped.respond(json::value(2)));
  }
  {
    Responder overwritten(record);
    // Assigning over an unanswered responder rejects the old one at once, so its kUnanswered comes
    // before "Olmadı." in the list.
    overwritten = Responder(record);
    // The responder can be answered from another thread. The join puts that answer in the list
    // before the comparison reads it and keeps the two threads from touching the list together.
    std::thread([responder = std::move(overwritten)]() mutable { responder.reject("Olmadı."); }).join();
  }
  EXPECT_EQ(answers, (std::vector<std::string>{
                         reply_text(json::value(1)),
                         reply_text(fail(kUnanswered)),
                         reply_text(fail(kUnanswered)),
                         reply_text(fail("Olmadı.")),
                     }));
}

TEST(Calls, EventNames) {
  for (const char* good : {"penwise:menu", "penwise:before-close", "a/b_c", "X1"}) EXPECT_TRUE(is_valid_event_name(good));
  // The accepted names use ASCII letters, digits, ":", "-", "/" and "_". The last bad name checks
  // that a trailing newline is not overlooked.
  for (const char* bad : {"", "has space", "penwise:menü", "a.b", "x\n"}) EXPECT_FALSE(is_valid_event_name(bad));
}

std::vector<EmbeddedAsset> asset_table() {
  // Static, so that an entry pointing at the byte stays valid after the function returns. The
  // lookup and policy tests look at names and hashes, so one shared byte serves as every content.
  static const std::uint8_t none[] = {0};
  return {
      {"index.html", {none, 1}, 1, ""},
      {"app.js", {none, 1}, 1, "QUJD"},
      {"app.css", {none, 1}, 1, ""},
      {"docs.html", {none, 1}, 1, ""},
      {"guide/index.html", {none, 1}, 1, ""},
      {"penwise-pdf-import-worker.js", {none, 1}, 1, "REVG"},
      {"a b.txt", {none, 1}, 1, ""},
  };
}

TEST(Assets, LookupOrderFollowsThePathThenHtmlThenIndex) {
  const auto assets = asset_table();
  // Turns a null result into a visible name, so a failed expectation prints which asset was found
  // instead of an address.
  const auto name = [&](std::string_view path) {
    const EmbeddedAsset* asset = resolve_asset(assets, path);
    return asset ? std::string(asset->name) : std::string("<none>");
  };
  EXPECT_EQ(name(""), "index.html");
  EXPECT_EQ(name("/"), "index.html");
  EXPECT_EQ(name("/app.js"), "app.js");
  EXPECT_EQ(name("/app.js/"), "app.js");
  EXPECT_EQ(name("/docs"), "docs.html");
  EXPECT_EQ(name("/guide"), "guide/index.html");
  EXPECT_EQ(name("/guide/"), "guide/index.html");
  EXPECT_EQ(name("/a%20b.txt"), "a b.txt");
  EXPECT_EQ(name("/editor/route"), "index.html");  // a client-side route gets the page
  // A broken percent escape, whether its digits are wrong or cut short, finds nothing. It does not
  // fall back to index.html as an unknown but well-formed route does.
  EXPECT_EQ(name("/%zz"), "<none>");
  EXPECT_EQ(name("/%4"), "<none>");
  // The fallback page is itself looked up in the table, so an empty table gives null and callers
  // have to handle that.
  EXPECT_EQ(resolve_asset({}, "/index.html"), nullptr);
}

TEST(Assets, MediaTypesFollowTheExtension) {
  EXPECT_EQ(media_type("index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(media_type("app.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(media_type("app.css"), "text/css; charset=utf-8");
  EXPECT_EQ(media_type("QUILL-LICENSE.txt"), "text/plain; charset=utf-8");
  // A name without an extension falls back to plain bytes, with no charset added.
  EXPECT_EQ(media_type("blob"), "application/octet-stream");
}

TEST(Assets, PolicyScriptSrcGainsTheScriptHashes) {
  const auto assets = asset_table();
  // The hashes go to the end of script-src, quoted and prefixed, in table order; the directives
  // around it keep their order and text.
  EXPECT_EQ(page_policy("default-src 'self'; script-src 'self'; object-src 'none'", assets),
            "default-src 'self'; script-src 'self' 'sha256-QUJD' 'sha256-REVG'; object-src 'none'");
  // Directives are split and joined again, so stray spaces and the final semicolon disappear even
  // when there is no hash to add.
  EXPECT_EQ(page_policy(" default-src 'self' ;script-src 'self';", {}), "default-src 'self'; script-src 'self'");
  // Without a script-src directive the policy is returned unchanged; none is created to hold the
  // hashes.
  EXPECT_EQ(page_policy("default-src 'self'", assets), "default-src 'self'");
}

TEST(Assets, LocalPagesAreThoseOfTheAssetSchemeAndHost) {
  EXPECT_EQ(app_url("index.html"), "penwise://localhost/index.html");
  // Scheme and host must both match. The path is free and may be missing, but the same host under
  // https is another origin.
  EXPECT_TRUE(is_local_page("penwise://localhost/index.html"));
  EXPECT_TRUE(is_local_page("penwise://localhost"));
  EXPECT_FALSE(is_local_page("penwise://elsewhere/index.html"));
  EXPECT_FALSE(is_local_page("https://localhost/index.html"));
  EXPECT_FALSE(is_local_page("about:blank"));
  EXPECT_FALSE(is_local_page(""));
}

TEST(Menu, AcceleratorsAreWrittenWithControlForCmdOrCtrl) {
  // A single letter is written in lower case, also beside Shift, while a named key such as F5
  // keeps its spelling. "Ctrl" and "CmdOrCtrl" both become <Control>.
  EXPECT_EQ(gtk_accelerator("CmdOrCtrl+Z").value(), "<Control>z");
  EXPECT_EQ(gtk_accelerator("CmdOrCtrl+Shift+S").value(), "<Control><Shift>s");
  EXPECT_EQ(gtk_accelerator("Ctrl+Alt+F5").value(), "<Control><Alt>F5");
  // The four failures are an empty text, modifiers without a key, an unknown modifier and an
  // unknown key. Each error quotes the whole accelerator, so the faulty menu entry can be found
  // from the message.
  for (const char* bad : {"", "CmdOrCtrl+", "Hyper+Q", "CmdOrCtrl+NoSuchKey"}) {
    EXPECT_EQ(gtk_accelerator(bad).error(), "Menü kısayolu okunamadı: " + std::string(bad));
  }
  EXPECT_TRUE(check_menu({{"Dosya", {MenuItem::custom("new", "Yeni belge", "CmdOrCtrl+N"), MenuItem::separator(),
                                     MenuItem::of(StandardItem::close_window)}}}));
  EXPECT_FALSE(check_menu({{"Dosya", {MenuItem::custom("", "Adsız")}}}));
}

TEST(Dialogs, OnlyFileAddressesOnThisComputerAreLocalPaths) {
  EXPECT_EQ(PanelAnswer({false, "/home/ayşe/Belge.penw"}).local_path(), "/home/ayşe/Belge.penw");
  // A plain path is returned as it stands, but a file address is percent-decoded, so %20 becomes a
  // space. The host may be absent or "localhost"; another host or scheme yields no path, since its
  // file is not on this computer.
  EXPECT_EQ(PanelAnswer({false, "file:///tmp/a%20b.penw"}).local_path(), "/tmp/a b.penw");
  EXPECT_EQ(PanelAnswer({false, "file://localhost/tmp/x.txt"}).local_path(), "/tmp/x.txt");
  EXPECT_EQ(PanelAnswer({false, "file://server/tmp/x.txt"}).local_path(), std::nullopt);
  EXPECT_EQ(PanelAnswer({false, "sftp://host/tmp/x.txt"}).local_path(), std::nullopt);
  EXPECT_EQ(PanelAnswer({true, ""}).local_path(), std::nullopt);
}

}  // namespace
}  // namespace penwise::shell
