// Blogs, posts and the submit flow against the stateful fake Blogger: drafts are created once,
// updated in place, never overwritten after an edit on Blogger, published only when Blogger kept
// the HTML, and an uncertain create never turns into a second draft.

#include "blogger/blogger_client.h"
#include "blogger/google_sign_in.h"
#include "blogger/posts.h"
#include "blogger/submit.h"
#include "blogger/transfers.h"
#include "documents/workspace_store.h"
#include "tests/fakes/await_task.h"
#include "tests/fakes/fake_google.h"
#include "tests/fakes/faulty_file_system.h"
#include "tests/fakes/loopback_browser.h"
#include "tests/fakes/memory_credential_store.h"
#include "tests/fakes/temp_dir.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Drives the Blogger code in process, and once in a spawned child that inherits this environment,
// while the network side is a local fake. The first group of tests calls the checking functions
// directly with tables of accepted and refused input. The fixture tests run whole tasks to their
// end and then compare three views of the same event: the answer, the requests the fake received,
// and the transfer record on disk. Handlers set with intercept decide which single request goes
// wrong, and returning nullopt from one leaves the request to the fake. State carries over between
// sends within a test through the temporary directory and the fake, so the order of sends matters.
extern char** environ;

namespace penwise {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using fakes::MemoryCredentialStore;
using testing::BloggerCall;
using testing::FakeGoogle;
using testing::RecordedRequest;
using testing::ScriptedReply;

const std::string kToken = std::string(kBloggerRefreshTokenRef);
constexpr std::string_view kBlog = "1001";
constexpr std::string_view kOtherBlog = "-2002";

// Built on first use and then shared by all callers, so the authority the fake servers are given
// and the CA file handed to the client belong together.
const testing::TestAuthority& authority() {
  static const testing::TestAuthority instance;
  return instance;
}

// Blog 1001 and document "doc-1" match the defaults used by the record lookups in the fixture.
// Changing either here would make those lookups miss.
BloggerPost sample_post(std::string content = "<p>Merhaba <strong>dünya</strong></p>") {
  return BloggerPost{std::string(kBlog), "doc-1", "Başlık", std::move(content), {"Penwise"}};
}

// Holds one profile directory, one credential store and one fake Google for the length of a test.
// Setup failure throws because the fatal gtest assertions cannot be used in a constructor.
class BloggerPosts : public ::testing::Test {
 protected:
  BloggerPosts() {
    store_->put(kToken, "1//refresh");
    // The fake must accept the same refresh token that was just stored under kToken, otherwise no
    // send gets an access token.
    google_.accept_refresh_token("1//refresh");
    google_.add_blog({std::string(kBlog), "Günlük", "http://gunluk.blogspot.com/"});
    google_.add_blog({std::string(kOtherBlog), "Notlar", "https://notlar.example.com/"});
    auto opened = open_workspace_store(dir_.path());
    if (!opened) throw std::runtime_error(opened.error());
    workspace_ = std::make_shared<Backend>(new_backend(std::move(opened).value()));
  }

  // Each call builds a new backend over the same directory, store and browser. What one send must
  // remember for the next therefore has to survive outside the backend object. Only the token and
  // API origins point at the fake; the accounts origin is a placeholder host.
  BloggerBackend backend() {
    BloggerServices services{.origins = {.accounts = "https://accounts.example", .oauth = google_.origin(),
                                         .api = google_.origin()},
                             .ca_file = authority().ca_file(),
                             .opener = browser_,
                             .timings = {}};
    return new_blogger_backend(dir_.path(), store_, GoogleClient{"penwise-client", std::nullopt}, std::move(services));
  }

  // Blocks until the task has finished, so a test can look at the requests and the record right
  // after it returns.
  Result<json::value> submit(const BloggerPost& post, bool publish = false) {
    return fakes::await_task(runtime_, blogger_submit(runtime_, backend(), workspace_, post, publish));
  }
  // For sends that must succeed. A failure is recorded without ending the test and gives a JSON
  // null, on which a following at("postId") throws instead of quietly passing.
  json::value submitted(const BloggerPost& post, bool publish = false) {
    const auto answer = submit(post, publish);
    EXPECT_TRUE(answer) << answer.error();
    return answer ? *answer : json::value();
  }

  // The calls the fake Blogger received, by kind, in order.
  std::vector<BloggerCall> calls() const {
    // Derived afresh from the recorded requests, so token and blog list calls are included along
    // with the post calls.
    std::vector<BloggerCall> kinds;
    for (const auto& request : google_.peer().requests()) kinds.push_back(testing::blogger_target(request).call);
    return kinds;
  }
  std::size_t count(BloggerCall call) const {
    const auto kinds = calls();
    return static_cast<std::size_t>(std::count(kinds.begin(), kinds.end(), call));
  }

  // Reads the record from disk every time, so it checks what a later start of the program would
  // find rather than what is held in memory.
  TransferMap transfers() const {
    auto read = read_transfers(dir_.path("blogger-transfers.json"));
    EXPECT_TRUE(read) << read.error();
    return read ? *read : TransferMap{};
  }
  // Record keys are digests of the JSON array of blog id and document id. The array keeps the
  // parts apart: "1" with "23" and "12" with "3" would be the same text if simply joined, but are
  // different arrays.
  static std::string key(std::string_view blog, std::string_view document = "doc-1") {
    return json_digest(json::array{json::value(blog), json::value(document)});
  }

  fakes::TempDir dir_;
  std::shared_ptr<MemoryCredentialStore> store_ = std::make_shared<MemoryCredentialStore>();
  FakeGoogle google_{authority(), "penwise-client", std::nullopt};
  // The callback does nothing, as no test here signs in; the browser still records its visits,
  // which the tests for opening a post rely on.
  std::shared_ptr<testing::LoopbackBrowser> browser_ =
      std::make_shared<testing::LoopbackBrowser>([](const testing::AuthorizationVisit&) {});
  std::shared_ptr<Backend> workspace_;
  // Declared last so that it is destroyed first, while the directory, the fake and the workspace
  // that its tasks may use still exist.
  base::Runtime runtime_;
};

// The url member is always present, as null when there is no address. JSON objects of different
// size are unequal, so a receipt that left the member out would fail the comparison.
json::value receipt(std::string_view post_id, std::string_view status, std::optional<std::string> url = std::nullopt) {
  return json::object{{"postId", post_id}, {"status", status}, {"url", url ? json::value(*url) : json::value(nullptr)}};
}

// ---- Checks of ids, texts and addresses.

TEST(BloggerValues, IdsTextsAndBlogAddresses) {
  // Up to 24 digits are accepted, and a leading minus does not count towards them: the last value
  // has 25 characters and still passes.
  for (const char* id : {"1", "-1", "123456789012345678901234", "-123456789012345678901234"}) {
    EXPECT_TRUE(is_blogger_id(id)) << id;
  }
  // The long value has 25 digits, one over the limit. The last one is a digit outside ASCII, which
  // must not count as a digit.
  for (const char* id : {"", "-", "1234567890123456789012345", "+1", "1.0", " 1", "1a", "--1", "١"}) {
    EXPECT_FALSE(is_blogger_id(id)) << id;
  }
  const std::string emoji = "😀";
  // The limit counts UTF-16 units, in which this emoji takes two. So 198 + 2 = 200 passes and 199
  // + 2 = 201 fails. Counting code points would let the second through, and counting bytes would
  // refuse the first, as the emoji is 4 bytes long.
  EXPECT_TRUE(is_bounded_text(std::string(198, 'a') + emoji, 200));
  EXPECT_FALSE(is_bounded_text(std::string(199, 'a') + emoji, 200));
  EXPECT_TRUE(is_bounded_text(std::string(200, 'a'), 200));
  EXPECT_FALSE(is_bounded_text(std::string(201, 'a'), 200));
  // Text made only of Unicode white space or a byte order mark counts as blank. Control characters
  // are refused even between letters, including DEL and the range from U+0080 to U+009F.
  for (const std::string text : {"", " \t", "\u3000", "\ufeff", " \ufeff\u00a0", "a\tb", "a\nb", "a\u007fb", "a\u0085b",
                                  "a\u009fb"}) {
    EXPECT_FALSE(is_bounded_text(text, 200)) << text;
  }
  // Space around real text is allowed, and a no-break space is a problem only when nothing else is
  // there.
  EXPECT_TRUE(is_bounded_text(" Gezi notları ", 200));
  EXPECT_TRUE(is_bounded_text("a\u00a0b", 200));

  // An empty accepted value means the address is refused. Plain http is raised to https, the host
  // is lowered and port 80 is dropped, whereas another port, user information, a fragment or a
  // different scheme refuses the address outright.
  const struct {
    std::string text;
    std::optional<std::string> accepted;
  } addresses[] = {
      {"http://gunluk.blogspot.com/", "https://gunluk.blogspot.com/"},
      {"https://gunluk.blogspot.com/2024/05/a.html?m=1", "https://gunluk.blogspot.com/2024/05/a.html?m=1"},
      {"HTTP://Gunluk.Blogspot.com", "https://gunluk.blogspot.com/"},
      {"http://gunluk.blogspot.com:80/", "https://gunluk.blogspot.com/"},
      {"https://gunluk.blogspot.com:8443/", std::nullopt},
      {"https://user@gunluk.blogspot.com/", std::nullopt},
      {"https://user:pw@gunluk.blogspot.com/", std::nullopt},
      {"https://gunluk.blogspot.com/#top", std::nullopt},
      {"ftp://gunluk.blogspot.com/", std::nullopt},
      {"/2024/05/a.html", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : addresses) {
    const auto url = checked_blog_url(c.text);
    EXPECT_EQ(url ? std::optional<std::string>(url->href()) : std::nullopt, c.accepted) << c.text;
  }
}

TEST(BloggerValues, APostReplyBecomesAReceiptOnlyForItsBlogAndId) {
  const BlogSummary blog{"7", "Günlük", *checked_blog_url("http://gunluk.blogspot.com/")};
  // Lays the given members over a reply that would be accepted, so each case differs from a good
  // reply in just the members it names.
  const auto reply = [](std::string_view changes) {
    json::object post = json::parse(R"({"id":"42","blog":{"id":"7"},"status":"LIVE",)"
                                    R"("url":"http://gunluk.blogspot.com/2024/05/a.html","title":"t"})")
                            .as_object();
    const json::value changed = json::parse(changes);
    for (const auto& [name, value] : changed.as_object()) post[name] = value;
    return json::value(post);
  };
  // The reply carries an http address and the receipt the https form, so post addresses go through
  // the same normalising as blog addresses.
  EXPECT_EQ(checked_post_reply(reply("{}"), blog, "42")->to_json(),
            receipt("42", "LIVE", "https://gunluk.blogspot.com/2024/05/a.html"));
  EXPECT_EQ(checked_post_reply(reply(R"({"status":"DRAFT","url":null})"), blog, "42")->to_json(),
            receipt("42", "DRAFT"));
  // A foreign host, an unexpected port or a url of the wrong type costs only the address. The post
  // itself was confirmed by its id and blog, so the receipt is still given.
  for (const char* kept_without_url :
       {R"({"url":"https://elsewhere.example/a.html"})", R"({"url":"https://gunluk.blogspot.com:8443/a"})",
        R"({"url":7})"}) {
    EXPECT_EQ(checked_post_reply(reply(kept_without_url), blog, "42")->url, std::nullopt) << kept_without_url;
  }
  // Here the reply as a whole is refused, since it does not prove which post it is about or what
  // state that post is in. The id must be a string: the number 42 does not stand in for "42".
  for (const char* refused : {R"({"id":"43"})", R"({"id":42})", R"({"blog":{"id":"8"}})", R"({"blog":"7"})",
                              R"({"status":"SCHEDULED"})", R"({"status":null})"}) {
    EXPECT_EQ(checked_post_reply(reply(refused), blog, "42").error(), kBloggerFailed) << refused;
  }
}

// The page refuses the whole blog list, or the receipt, for one value it cannot take.
TEST(BloggerValues, WhatThePageCannotTakeIsLeftOut) {
  // Each "é" is 2 bytes here and 6 characters ("%C3%A9") once the address is normalised.
  const std::string base = "https://uzun.example/";
  // The base has 21 characters and 338 letters become 6 each, so the normalised length is 21 +
  // 2,028 = 2,049, although the text here is only 697 bytes long.
  const std::string too_long = base + [] {
    std::string path;
    for (int i = 0; i < 338; ++i) path += "é";
    return path;
  }();
  // Takes off the last two-byte letter and adds five plain ones: 21 + 337 × 6 + 5 = 2,048, exactly
  // at the limit.
  const std::string longest = too_long.substr(0, too_long.size() - 2) + "abcde";
  // Confirms the arithmetic first, so that the cases below really sit on either side of the limit.
  ASSERT_EQ(checked_blog_url(too_long)->href().size(), 2'049u);
  ASSERT_EQ(checked_blog_url(longest)->href().size(), 2'048u);
  const auto row = [](std::string_view id, std::string_view name, std::string_view url) {
    return json::object{{"id", id}, {"name", name}, {"url", url}};
  };
  // Row 1 has a name that is only a byte order mark and row 3 an address one character too long.
  // Rows 2 and 4 are their nearest acceptable neighbours.
  const json::value reply = json::object{{"items", json::array{row("1", "\ufeff", "https://bir.example/"),
                                                                row("2", "\ufeffİki", "https://iki.example/"),
                                                                row("3", "Üç", too_long), row("4", "Dört", longest)}}};
  std::vector<std::string> ids;
  for (const auto& blog : author_blogs_from_reply(reply)) ids.push_back(blog.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"2", "4"}));

  const BlogSummary blog{"7", "Uzun", *checked_blog_url(base)};
  const auto post = [](std::string_view url) {
    return json::value{{"id", "42"}, {"blog", {{"id", "7"}}}, {"status", "LIVE"}, {"url", url}};
  };
  // In a post reply the same overlong address does not lose the post, only its url, unlike in the
  // blog list where the whole row goes.
  EXPECT_EQ(checked_post_reply(post(too_long), blog, "42")->url, std::nullopt);
  EXPECT_EQ(checked_post_reply(post(longest), blog, "42")->url, checked_blog_url(longest)->href());
}

TEST(BloggerValues, TheLimitsOfAPost) {
  EXPECT_TRUE(validate_post(sample_post()));
  EXPECT_TRUE(validate_post(sample_post(std::string(900'000, 'a'))));
  // Changes one thing in a post that is otherwise valid, so that a refusal can come only from that
  // change.
  const auto with = [](auto change) {
    BloggerPost post = sample_post();
    change(post);
    return validate_post(post);
  };
  // Sizes are one step past their limit. The NUL case needs the explicit length 3, because a
  // string built from the literal alone would end after the "a".
  const std::vector<std::pair<std::string, Result<void>>> refused = {
      {"900,001 bytes", validate_post(sample_post(std::string(900'001, 'a')))},
      {"a NUL", validate_post(sample_post(std::string("a\0b", 3)))},
      {"no content", validate_post(sample_post(""))},
      {"21 labels", with([](BloggerPost& p) { p.labels.assign(21, "x"); })},
      {"a label of 101 units", with([](BloggerPost& p) { p.labels = {std::string(101, 'x')}; })},
      {"a blank label", with([](BloggerPost& p) { p.labels = {" "}; })},
      {"a blog id that is no id", with([](BloggerPost& p) { p.blog_id = "blog"; })},
      {"a document id of 121 units", with([](BloggerPost& p) { p.document_id = std::string(121, 'd'); })},
      {"a blank title", with([](BloggerPost& p) { p.title = "  "; })},
      {"a title with a line break", with([](BloggerPost& p) { p.title = "a\nb"; })},
  };
  for (const auto& [name, result] : refused) EXPECT_EQ(result.error(), kInvalidPost) << name;
  // The limits are inclusive: 20 labels of 100 units pass together. Repeated labels are no reason
  // for refusal here, as they are merged later when the request body is built.
  EXPECT_TRUE(with([](BloggerPost& p) { p.labels.assign(20, std::string(100, 'x')); }));
}

TEST(BloggerValues, ThePostArgument) {
  // The members come in reverse order on purpose: in the object form they are found by name.
  const auto post = post_from_json(json::parse(
      R"({"labels":["Penwise"],"title":"T","content":"<p>x</p>","documentId":"d","blogId":"1"})"));
  ASSERT_TRUE(post);
  EXPECT_EQ(post->blog_id, "1");
  EXPECT_EQ(post->labels, std::vector<std::string>{"Penwise"});
  // The array form goes by position: blog id, document id, title, content, labels.
  const auto as_array = post_from_json(json::parse(R"(["1","d","T","<p>x</p>",[]])"));
  ASSERT_TRUE(as_array);
  EXPECT_EQ(as_array->content, "<p>x</p>");
  // Nothing is filled in or ignored: a missing, extra or misspelt member, a value of the wrong
  // type and an array of four are all refused. Even an empty label list must be spelled out.
  for (const char* refused : {R"({"blogId":"1","documentId":"d","title":"T","content":"c"})",
                              R"({"blogId":"1","documentId":"d","title":"T","content":"c","labels":[],"x":1})",
                              R"({"blogId":1,"documentId":"d","title":"T","content":"c","labels":[]})",
                              R"({"blogId":"1","documentId":"d","title":"T","content":"c","labels":[1]})",
                              R"({"blogId":"1","documentId":"d","title":"T","content":"c","labelz":[]})",
                              R"(["1","d","T","c"])", R"("post")", "null"}) {
    EXPECT_FALSE(post_from_json(json::parse(refused))) << refused;
  }
}

TEST(BloggerValues, LabelsAreMergedWithBloggersOwnFirst) {
  BloggerPost post = sample_post();
  // Labels are compared without regard to case and the first spelling wins. With the remote labels
  // first, "gezi" and "penwise" keep Blogger's spelling, "Yeni" is added and "yeni" is dropped as
  // its repeat. The number, the empty text and the label of 201 characters from the remote side
  // are skipped.
  post.labels = {"Penwise", "Yeni", "yeni", "Gezi"};
  const auto remote = json::parse(R"({"labels":["gezi","penwise",7,"",")" + std::string(201, 'x') + R"("]})");
  EXPECT_EQ(json::serialize(post_request_body(post, &remote)),
            R"({"content":"<p>Merhaba <strong>dünya</strong></p>","labels":["gezi","penwise","Yeni"],"title":"Başlık"})");
  EXPECT_EQ(json::serialize(post_request_body(post, nullptr)),
            R"({"content":"<p>Merhaba <strong>dünya</strong></p>","labels":["Penwise","Yeni","Gezi"],"title":"Başlık"})");
  // A labels member that is not a list counts as no labels at all, so the result equals the one
  // without a remote post.
  const auto not_a_list = json::parse(R"({"labels":"gezi"})");
  EXPECT_EQ(post_request_body(post, &not_a_list).at("labels"), json::parse(R"(["Penwise","Yeni","Gezi"])"));
}

// ---- The blog list and opening a post.

TEST_F(BloggerPosts, TheBlogListAsThePageGetsIt) {
  const auto listed = fakes::await_task(runtime_, blogger_list_blogs(runtime_, backend()));
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(json::serialize(*listed),
            R"([{"id":"1001","name":"Günlük","url":"https://gunluk.blogspot.com/"},)"
            R"({"id":"-2002","name":"Notlar","url":"https://notlar.example.com/"}])");
}

TEST_F(BloggerPosts, UnusableBlogsAreLeftOutOfTheList) {
  // Runs the list task against a scripted reply and returns the ids that survive. Only the list
  // request is replaced; the token request still goes to the fake.
  const auto list_with = [&](json::value items) {
    google_.intercept([items](const RecordedRequest& request, FakeGoogle&) -> std::optional<ScriptedReply> {
      if (testing::blogger_target(request).call != BloggerCall::list_blogs) return std::nullopt;
      return ScriptedReply::text(200, json::serialize(items));
    });
    const auto listed = fakes::await_task(runtime_, blogger_list_blogs(runtime_, backend()));
    EXPECT_TRUE(listed) << listed.error();
    std::vector<std::string> ids;
    if (listed) {
      for (const auto& blog : listed->as_array()) ids.emplace_back(blog.at("id").as_string());
    }
    return ids;
  };
  // Generic parameters let a case pass a number as the id or null as the address, which typed
  // strings would rule out.
  const auto blog = [](const auto& id, const auto& name, const auto& url) {
    return json::value(
        json::object{{"id", json::value_from(id)}, {"name", json::value_from(name)}, {"url", json::value_from(url)}});
  };
  // All 250 are usable, so only the cap shortens the list, and it keeps the first 200 in Blogger's
  // order.
  json::array many;
  for (int i = 1; i <= 250; ++i) many.push_back(blog(std::to_string(i), "Blog", "https://b.example/"));
  const auto first_200 = list_with(json::object{{"items", many}});
  ASSERT_EQ(first_200.size(), 200u);
  EXPECT_EQ(first_200.back(), "200");

  const std::string emoji = "😀";
  // Each unusable row has one flaw. Row 9 has a name of 199 + 2 = 201 units while row 10 has 198 +
  // 2 = 200 and stays. The address in row 11 is 22 + 2,030 = 2,052 characters long, above 2,048.
  const json::array mixed = {
      blog("1", "Bir", "http://bir.example/"),
      blog("2", "İki", "https://iki.example/"),
      blog(3, "Üç", "https://uc.example/"),
      blog("4", "Dört", "https://dort.example:8443/"),
      blog("5", "Beş", "https://user@bes.example/"),
      blog("6", std::string(201, 'a'), "https://alti.example/"),
      blog("7", "  ", "https://yedi.example/"),
      blog("8", "a\tb", "https://sekiz.example/"),
      blog("9", std::string(199, 'a') + emoji, "https://dokuz.example/"),
      blog("10", std::string(198, 'a') + emoji, "https://on.example/"),
      blog("11", "On bir", "https://onbir.example/" + std::string(2'030, 'p')),
      blog("12", "On iki", nullptr),
      json::value("13"),
  };
  EXPECT_EQ(list_with(json::object{{"items", mixed}}), (std::vector<std::string>{"1", "2", "10"}));
  // A reply without a list of items gives an empty list rather than an error.
  EXPECT_TRUE(list_with(json::object{}).empty());
  EXPECT_TRUE(list_with(json::object{{"items", "none"}}).empty());
}

TEST_F(BloggerPosts, OnlyALivePostThisProgramSentIsOpened) {
  const auto open = [&](std::string_view blog, std::string_view post) {
    return fakes::await_task(runtime_, blogger_open_post(runtime_, backend(), std::string(blog), std::string(post)));
  };
  // Unknown to the transfer record: refused before anything is asked of Google.
  EXPECT_EQ(open(kBlog, "42").error(), kBloggerFailed);
  EXPECT_EQ(open("blog", "42").error(), kBloggerFailed);
  // Not even a token was requested for the two refused calls.
  EXPECT_TRUE(google_.peer().requests().empty());

  const std::string draft_id(submitted(sample_post()).at("postId").as_string());
  EXPECT_EQ(open(kBlog, draft_id).error(), kBloggerFailed);  // a draft
  // The same content with publish set turns the existing draft live instead of creating a post,
  // which is why draft_id stays valid below.
  const auto live = submitted(sample_post(), true);
  const std::string url(live.at("url").as_string());
  EXPECT_TRUE(url.starts_with("https://gunluk.blogspot.com/2024/05/post-")) << url;
  ASSERT_TRUE(open(kBlog, draft_id)) << open(kBlog, draft_id).error();
  EXPECT_EQ(browser_->visits().back().address, url);
  EXPECT_EQ(open(kOtherBlog, draft_id).error(), kBloggerNotFound);  // a post of another blog
  EXPECT_EQ(open("3003", draft_id).error(), kBloggerFailed);        // a blog the account does not list

  // Lets the fake handle each request itself and then alters only the answer to a post read, so
  // the post is live and recorded and its address is the one thing wrong.
  google_.intercept([](const RecordedRequest& request, FakeGoogle& google) -> std::optional<ScriptedReply> {
    auto reply = google.handle(request);
    if (testing::blogger_target(request).call != BloggerCall::read_post) return reply;
    auto post = json::parse(reply.body).as_object();
    post["url"] = "https://elsewhere.example/post.html";
    reply.body = json::serialize(post);
    return reply;
  });
  // The visit count is compared as well as the error, because an address outside the blog must
  // never reach the browser, even if an error is reported afterwards.
  const auto before = browser_->visits().size();
  EXPECT_EQ(open(kBlog, draft_id).error(), kBloggerFailed);
  EXPECT_EQ(browser_->visits().size(), before);
}

// ---- The submit flow.

TEST_F(BloggerPosts, AFirstSendCreatesOneDraftAndRecordsBothSides) {
  const auto answer = submitted(sample_post());
  const auto posts = google_.posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(answer, receipt(posts[0].id, "DRAFT"));
  EXPECT_EQ(posts[0].blog_id, kBlog);
  EXPECT_EQ(posts[0].title, "Başlık");
  EXPECT_EQ(posts[0].labels, std::vector<std::string>{"Penwise"});
  // A first send reads no post, since there is no recorded id to read. The kill test relies on
  // this order when it waits for the third request.
  EXPECT_EQ(calls(), (std::vector<BloggerCall>{BloggerCall::token, BloggerCall::list_blogs, BloggerCall::create_post}));
  const auto create = google_.peer().requests().back();
  EXPECT_EQ(create.body, json::serialize(post_request_body(sample_post(), nullptr)));
  EXPECT_EQ(create.target, "/blogger/v3/blogs/1001/posts?isDraft=true");

  // The local digest covers the post as sent; the remote one covers the title and content that
  // Blogger holds. Keeping both lets a later send tell a change made here from one made on
  // Blogger.
  const auto record = transfers().at(key(kBlog));
  EXPECT_EQ(record.post_id, posts[0].id);
  EXPECT_EQ(record.local_digest, local_post_digest(sample_post()));
  EXPECT_EQ(record.remote_digest, json_digest(json::array{"Başlık", sample_post().content}));

  // No token reached the answer or any file.
  for (const auto& token : google_.issued_tokens()) {
    EXPECT_EQ(json::serialize(answer).find(token), std::string::npos);
    for (const auto& name : dir_.names()) {
      EXPECT_EQ(fakes::read_file(dir_.path(name)).value_or("").find(token), std::string::npos) << name;
    }
  }
}

TEST_F(BloggerPosts, LaterSendsUpdateTheSameDraftAndSendNothingWhenNothingChanged) {
  const std::string id(submitted(sample_post()).at("postId").as_string());
  // An unchanged document answers from the existing draft with the same receipt and no update
  // request.
  EXPECT_EQ(submitted(sample_post()), receipt(id, "DRAFT"));
  EXPECT_EQ(count(BloggerCall::update_post), 0u);

  BloggerPost changed = sample_post("<p>Yeni metin</p>");
  // The draft already carries "Penwise", so the lower-case label is taken as the same one and
  // Blogger's spelling stays, as the check of the stored labels shows.
  changed.labels = {"penwise", "Gezi"};
  EXPECT_EQ(submitted(changed), receipt(id, "DRAFT"));
  EXPECT_EQ(count(BloggerCall::update_post), 1u);
  EXPECT_EQ(count(BloggerCall::create_post), 1u);
  const auto posts = google_.posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].content, "<p>Yeni metin</p>");
  EXPECT_EQ(posts[0].labels, (std::vector<std::string>{"Penwise", "Gezi"}));
  // The record must move on with the update; with the old digest the next send would compare
  // against content that is no longer current.
  EXPECT_EQ(transfers().at(key(kBlog)).local_digest, local_post_digest(changed));
}

TEST_F(BloggerPosts, ADraftEditedOnBloggerIsNeverOverwritten) {
  const std::string id(submitted(sample_post()).at("postId").as_string());
  google_.edit_post(id, "<p>Blogger’da düzenlendi</p>");
  const auto before = transfers();
  // The unchanged post is tried too: having nothing new to send must not hide that the draft on
  // Blogger differs from what was recorded.
  for (const auto& post : {sample_post(), sample_post("<p>Yeni metin</p>")}) {
    EXPECT_EQ(submit(post).error(), kDraftChangedOnBlogger);
  }
  EXPECT_EQ(count(BloggerCall::update_post), 0u);
  EXPECT_EQ(google_.posts()[0].content, "<p>Blogger’da düzenlendi</p>");
  // The record stays as it was. Taking over the new remote digest here would let the next send
  // overwrite the edit.
  EXPECT_EQ(transfers(), before);
}

TEST_F(BloggerPosts, ACreateWhoseOutcomeIsUnknownLeavesThePendingRecordAndNoSecondDraft) {
  // Blogger stores the draft, but the connection drops before its answer arrives.
  google_.intercept([](const RecordedRequest& request, FakeGoogle& google) -> std::optional<ScriptedReply> {
    if (testing::blogger_target(request).call != BloggerCall::create_post) return std::nullopt;
    // Handling the request before dropping the connection is what stores the draft, so the client
    // sees a failure for a create that in fact worked.
    google.handle(request);
    ScriptedReply dropped;
    dropped.close_without_answer = true;
    return dropped;
  });
  EXPECT_EQ(submit(sample_post()).error(), kDraftUnverified);
  // A pending record has the local digest but neither a post id nor a remote digest, as no answer
  // gave them.
  EXPECT_EQ(transfers().at(key(kBlog)), (TransferRecord{std::nullopt, local_post_digest(sample_post()), std::nullopt}));

  google_.intercept(nullptr);
  // Neither new content nor asking to publish gets past a pending record, since either could only
  // go on by creating a second draft.
  for (const bool publish : {false, true}) {
    EXPECT_EQ(submit(sample_post("<p>Başka</p>"), publish).error(), kDraftUnverified);
  }
  EXPECT_EQ(count(BloggerCall::create_post), 1u);
  EXPECT_EQ(count(BloggerCall::update_post) + count(BloggerCall::publish_post), 0u);
  EXPECT_EQ(google_.posts().size(), 1u);
  // Another blog is another record.
  EXPECT_EQ(submitted(BloggerPost{std::string(kOtherBlog), "doc-1", "Başlık", "<p>x</p>", {}}).at("status"), "DRAFT");
  EXPECT_EQ(transfers().size(), 2u);
}

TEST_F(BloggerPosts, UncertainAnswersToTheCreateKeepTheRecordPending) {
  // None of these answers proves that no draft exists: a server error, a redirect, a success that
  // cannot be parsed, and a success whose reply does not describe the post.
  const std::vector<ScriptedReply> uncertain = {ScriptedReply::text(500, "{}"), ScriptedReply::text(302, ""),
                                                ScriptedReply::text(200, "not json"),
                                                ScriptedReply::text(200, R"({"id":"x"})")};
  for (const auto& reply : uncertain) {
    // Without this the pending record of the previous round would stop the send before the create,
    // and the new answer would never be tried.
    std::filesystem::remove(dir_.path("blogger-transfers.json"));
    google_.intercept([&](const RecordedRequest& request, FakeGoogle&) -> std::optional<ScriptedReply> {
      if (testing::blogger_target(request).call != BloggerCall::create_post) return std::nullopt;
      return reply;
    });
    EXPECT_EQ(submit(sample_post()).error(), kDraftUnverified) << reply.status << " " << reply.body;
    EXPECT_EQ(transfers().at(key(kBlog)).post_id, std::nullopt);
  }
}

TEST_F(BloggerPosts, AClearRefusalOfTheCreateRemovesThePendingRecord) {
  // These statuses say that nothing was created, so the record can go. Each round also proves it
  // for the one before: a record left behind would give kDraftUnverified instead of kDraftRefused.
  for (const int status : {400, 401, 403, 404, 413, 429}) {
    google_.intercept([status](const RecordedRequest& request, FakeGoogle&) -> std::optional<ScriptedReply> {
      if (testing::blogger_target(request).call != BloggerCall::create_post) return std::nullopt;
      return ScriptedReply::text(status, "{}");
    });
    EXPECT_EQ(submit(sample_post()).error(), kDraftRefused) << status;
    EXPECT_TRUE(transfers().empty()) << status;
  }
  google_.intercept(nullptr);
  EXPECT_EQ(submitted(sample_post()).at("status"), "DRAFT");
  EXPECT_EQ(google_.posts().size(), 1u);
}

TEST_F(BloggerPosts, PublishingOnlyWhatBloggerKeptAndOnlyOnce) {
  // Blogger adds white space around the HTML: still the same HTML, so it is published.
  google_.rewrite_content([](const std::string& content) { return "\n " + content + "\n"; });
  // One call covers the create, the comparison of the returned HTML and the publish request.
  const auto live = submitted(sample_post(), true);
  EXPECT_EQ(live.at("status"), "LIVE");
  EXPECT_EQ(count(BloggerCall::publish_post), 1u);
  const auto publish = google_.peer().requests().back();
  // The publish request has no body and must still state its length, exactly once.
  EXPECT_EQ(publish.header("Content-Length"), std::vector<std::string>{"0"});

  // The same content again answers the live receipt and sends nothing; any change is refused.
  EXPECT_EQ(submitted(sample_post(), true), live);
  // Asking for a draft of a live post gives the live receipt and does not take the post back to
  // draft.
  EXPECT_EQ(submitted(sample_post(), false), live);
  EXPECT_EQ(submit(sample_post("<p>Sonradan</p>"), true).error(), kAlreadyPublished);
  EXPECT_EQ(count(BloggerCall::publish_post), 1u);
  EXPECT_EQ(count(BloggerCall::update_post), 0u);
}

TEST_F(BloggerPosts, HtmlThatBloggerRewroteIsSavedButNotPublished) {
  // An added tag is more than white space around the HTML, so the content no longer counts as
  // kept.
  google_.rewrite_content([](const std::string& content) { return content + "<br />"; });
  EXPECT_EQ(submit(sample_post(), true).error(), kHtmlAltered);
  const auto posts = google_.posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].status, "DRAFT");
  // The id is recorded although the call failed, so the next attempt updates this draft rather
  // than creating another.
  EXPECT_EQ(transfers().at(key(kBlog)).post_id, posts[0].id);
  EXPECT_EQ(count(BloggerCall::publish_post), 0u);
}

TEST_F(BloggerPosts, WhenThePublishRequestFailsThePostIsReadAgain) {
  // Limits the scripted failure to the publish request, so creating the draft and reading it back
  // work as usual.
  const auto publish_answers = [&](std::function<std::optional<ScriptedReply>(const RecordedRequest&, FakeGoogle&)> act) {
    google_.intercept([act](const RecordedRequest& request, FakeGoogle& google) -> std::optional<ScriptedReply> {
      if (testing::blogger_target(request).call != BloggerCall::publish_post) return std::nullopt;
      return act(request, google);
    });
  };
  // The read after the refusal finds a draft, so the message can say for certain where the post
  // stands and names the HTTP status.
  publish_answers([](const RecordedRequest&, FakeGoogle&) { return ScriptedReply::text(403, "{}"); });
  EXPECT_EQ(submit(sample_post(), true).error(),
            "Blogger yazıyı taslakta bıraktı. Blogger yanıtı HTTP 403. Yeniden yayınladığında Penwise aynı taslağı "
            "kullanacak.");
  // No answer means no status to name, so the sentence with the HTTP code is missing from the
  // expected message.
  publish_answers([](const RecordedRequest&, FakeGoogle&) {
    ScriptedReply dropped;
    dropped.close_without_answer = true;
    return dropped;
  });
  EXPECT_EQ(submit(sample_post(), true).error(),
            "Blogger yazıyı taslakta bıraktı. Yeniden yayınladığında Penwise aynı taslağı kullanacak.");
  // Published, but the answer got lost: the post read back is live.
  publish_answers([](const RecordedRequest& request, FakeGoogle& google) {
    google.handle(request);
    return ScriptedReply::text(500, "{}");
  });
  EXPECT_EQ(submitted(sample_post(), true).at("status"), "LIVE");
  // Three attempts share one post: the later two took up the draft that the first one left.
  EXPECT_EQ(google_.posts().size(), 1u);
}

TEST_F(BloggerPosts, APublishThatCannotBeVerifiedSaysSo) {
  const std::string id(submitted(sample_post()).at("postId").as_string());
  // Reads made before the publish request have to succeed or the send would stop earlier. The flag
  // makes only the later ones fail, and it is atomic and shared because the handler outlives this
  // scope's statements and runs while the server answers.
  auto publish_tried = std::make_shared<std::atomic<bool>>(false);
  google_.intercept([publish_tried](const RecordedRequest& request, FakeGoogle&) -> std::optional<ScriptedReply> {
    const auto call = testing::blogger_target(request).call;
    if (call == BloggerCall::publish_post) {
      *publish_tried = true;
      return ScriptedReply::text(503, "{}");
    }
    // The read after the publish request fails.
    if (call == BloggerCall::read_post && *publish_tried) return ScriptedReply::text(500, "{}");
    return std::nullopt;
  });
  // The message names 503, the answer to the publish request, and not the 500 of the failed read.
  EXPECT_EQ(submit(sample_post(), true).error(),
            "Blogger yayın durumunu doğrulayamadı. Blogger yanıtı HTTP 503. Yeniden denendiğinde önce aynı yazının "
            "durumu kontrol edilecek.");
  EXPECT_EQ(transfers().at(key(kBlog)).post_id, id);
}

TEST_F(BloggerPosts, RefusalsBeforeAnythingIsSent) {
  BloggerPost unlisted = sample_post();
  unlisted.blog_id = "3003";
  EXPECT_EQ(submit(unlisted).error(), kBlogNotListed);
  EXPECT_EQ(submit(sample_post(std::string(900'001, 'a'))).error(), kInvalidPost);

  // The permit is taken from the very backend object that is then used for the send, so both meet
  // at the same gate. The braces give the permit back before the next case.
  const auto blogger = backend();
  {
    const auto permit = blogger.operation_gate->try_acquire();
    EXPECT_EQ(fakes::await_task(runtime_, blogger_submit(runtime_, blogger, workspace_, sample_post(), false)).error(),
              kBloggerBusy);
  }
  {
    // Any other file operation running on the same workspace blocks the send while its result is
    // held.
    auto other = fakes::await_task(runtime_, begin_file_operation(runtime_, *workspace_));
    ASSERT_TRUE(other);
    EXPECT_EQ(submit(sample_post()).error(), kFileOperationBusy);
  }
  ASSERT_TRUE(store_->delete_secret(kToken));
  EXPECT_EQ(submit(sample_post()).error(), kConnectFirst);
  EXPECT_EQ(count(BloggerCall::create_post), 0u);
  // None of these refusals may leave a pending record, which would block later sends although
  // nothing was ever sent.
  EXPECT_FALSE(std::filesystem::exists(dir_.path("blogger-transfers.json")));
}

TEST_F(BloggerPosts, AnUnreadableTransferFileStopsTheSendBeforeTheCreate) {
  // This is valid JSON but not a record map. Treating it as empty could hide a draft that was
  // already created, so the send stops instead.
  fakes::write_file(dir_.path("blogger-transfers.json"), "[]");
  EXPECT_EQ(submit(sample_post()).error(), kTransferUnsafe);
  EXPECT_EQ(count(BloggerCall::create_post), 0u);
}

// The pending record must be durable before the create request leaves: its directory entry is
// flushed after the rename and before Blogger sees the request.
TEST_F(BloggerPosts, ThePendingRecordIsOnDiskWithItsDirectoryBeforeTheCreateGoesOut) {
  // Events come from the program's file calls and from the fake's request handler, so the shared
  // list needs a lock.
  std::mutex mutex;
  std::vector<std::string> events;
  const std::string transfers_path = dir_.path("blogger-transfers.json");
  fakes::FaultyFileSystem recording;
  recording.before_each([&](const fakes::FaultyFileSystem::Event& event) {
    std::lock_guard lock(mutex);
    if (event.call == fakes::FaultyFileSystem::Call::rename && event.other == transfers_path) {
      events.push_back("rename");
    }
    if (event.call == fakes::FaultyFileSystem::Call::fsync && event.path == dir_.path()) events.push_back("flush directory");
  });
  google_.intercept([&](const RecordedRequest& request, FakeGoogle&) -> std::optional<ScriptedReply> {
    if (testing::blogger_target(request).call == BloggerCall::create_post) {
      std::lock_guard lock(mutex);
      events.push_back("create");
    }
    return std::nullopt;
  });
  submitted(sample_post());
  std::lock_guard lock(mutex);
  // The first rename and flush store the pending record, and the second pair stores the finished
  // one with the post id after the answer has arrived.
  EXPECT_EQ(events, (std::vector<std::string>{"rename", "flush directory", "create", "rename", "flush directory"}));
}

// A second copy of the program, killed while Blogger holds its create request: what it leaves on
// disk stops the next send from creating a second draft.
TEST_F(BloggerPosts, AKillWhileTheCreateRunsLeavesThePendingRecord) {
  workspace_.reset();  // the child takes the profile's lock
  google_.intercept([](const RecordedRequest& request, FakeGoogle& google) -> std::optional<ScriptedReply> {
    if (testing::blogger_target(request).call != BloggerCall::create_post) return std::nullopt;
    // The draft is stored first and only the answer is held back, so the kill falls between
    // Blogger's success and the client learning of it.
    auto reply = google.handle(request);
    reply.delay = 60s;
    return reply;
  });
  const std::string origin = google_.origin();
  const std::string ca_file = authority().ca_file().string();
  const BloggerPost post = sample_post();
  const std::string post_json =
      json::serialize(json::array{json::value(post.blog_id), json::value(post.document_id), json::value(post.title),
                                  json::value(post.content), json::array{json::value(post.labels[0])}});
  // The argv entries point into these strings, so the vector must stay alive and unchanged until
  // the spawn. The list ends with a null pointer, as posix_spawn requires.
  std::vector<std::string> arguments = {PENWISE_SUBMIT_FIXTURE, dir_.path(), origin, ca_file, "1//refresh", post_json};
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  ASSERT_EQ(::posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  // The third request is the create, after the token and the blog list. The result is only stored
  // here, so that the child is killed and reaped before a failed assertion can leave the test.
  const bool created = google_.peer().wait_for_requests(3, 20s);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(created);
  ASSERT_EQ(count(BloggerCall::create_post), 1u);
  // Confirms that the signal ended the child; one that had exited by itself would not test the
  // interrupted create.
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(transfers().at(key(kBlog)), (TransferRecord{std::nullopt, local_post_digest(sample_post()), std::nullopt}));

  google_.intercept(nullptr);
  auto reopened = open_workspace_store(dir_.path());
  ASSERT_TRUE(reopened) << reopened.error();
  workspace_ = std::make_shared<Backend>(new_backend(std::move(reopened).value()));
  // The new send runs with the reopened workspace and knows of the draft only through the record
  // that the child left.
  EXPECT_EQ(submit(sample_post()).error(), kDraftUnverified);
  EXPECT_EQ(count(BloggerCall::create_post), 1u);
  EXPECT_EQ(google_.posts().size(), 1u);
}

}  // namespace
}  // namespace penwise
