/*
 * Runs the news commands end to end against a scripted fake service and compares each result, as
 * serialized JSON or as an error sentence, with the exact text expected. The fixture signs in by
 * storing a credential and an account file, builds the AI and news backends, and awaits each
 * command on one runtime. A test scripts a reply, runs a command, then looks at the requests the
 * service recorded or the addresses the opener received. Calls are tied together by the session
 * epoch in `ai` and by the sources remembered from accepted pages, so a source opens only after
 * its page was fetched in the same session.
 */
#include "news/news_commands.h"

#include "app/build_config.h"
#include "storage/keychain_store.h"
#include "tests/fakes/await_task.h"
#include "tests/fakes/fake_news.h"
#include "tests/fakes/memory_credential_store.h"
#include "tests/fakes/temp_dir.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <ctime>
#include <mutex>
#include <string>
#include <vector>

namespace penwise {
namespace {

using namespace std::chrono_literals;
using testing::FakeNews;
using testing::ScriptedReply;

// Records addresses instead of launching anything, and reports success each time. The lock covers
// calls that arrive on another thread; the tests read `opened` without it, after the awaited
// command has returned.
class RecordingOpener final : public platform::Opener {
 public:
  bool open(const std::string& address) override {
    std::lock_guard lock(mutex);
    opened.push_back(address);
    return true;
  }
  std::mutex mutex;
  std::vector<std::string> opened;
};

constexpr std::string_view kScope = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// The body the service receives for the query `{}`: the three arrays are written even when empty,
// while unset scalar members are left out. Catalog replies are scripted against this exact text,
// so its member order matters.
const std::string kEmptyQuery = R"({"topics":[],"terms":[],"languages":[]})";

std::string session_token(char fill) { return std::string(build::kSessionTokenPrefix) + std::string(43, fill); }

std::string article(const std::string& id, const std::string& summary = "Özet") {
  return R"({"id":")" + id + R"(","title":"Başlık","summary":")" + summary +
         R"(","sourceName":"Gazete","sourceUrl":"https://gazete.example.com/)" + id + R"(","category":"spor"})";
}

std::string page_of(const std::vector<std::string>& ids) {
  std::string articles;
  for (const auto& id : ids) articles += (articles.empty() ? "" : ",") + article(id);
  return R"({"articles":[)" + articles +
         R"(],"usage":{"countedSummaries":0,"summariesInCurrentBatch":0,"chargedPlinks":0}})";
}

// Members initialise in declaration order, and several depend on it: `service` needs `authority`
// and `token`, and `ai` needs `dir` and `credentials`. `runtime` comes last, so it is destroyed
// first, while the objects its tasks use still exist.
class NewsCommands : public ::testing::Test {
 protected:
  NewsCommands() {
    sign_in(token);
    backend = new_news_backend(
        {.base_address = service.base_address(), .ca_file = authority.ca_file(), .opener = opener, .request_limit = 5s});
  }

  // The secret is stored first, then the account file that points to it through `credential_ref`.
  // The reference is the same on each call, so signing in again puts the new session in the place
  // of the old one. The expiry lies an hour ahead, well beyond a test's run.
  void sign_in(const std::string& session) {
    const std::string reference = std::string(kSessionCredentialPrefix) + std::string(32, 'a');
    ASSERT_TRUE(credentials->set_secret(reference, session));
    fakes::write_file(dir.path() + "/morvane-account.json",
                      R"({"email":"yazar@example.com","expires_at":)" + std::to_string(std::time(nullptr) + 3600) +
                          R"(,"credential_ref":")" + reference + R"("})");
  }

  Result<boost::json::value> categories() { return fakes::await_task(runtime, news_categories(runtime, backend, ai)); }
  Result<boost::json::value> articles(const std::string& query) {
    auto read = read_news_query(boost::json::parse(query));
    // Throwing keeps a mistyped query from passing as a command error. A query such as
    // `{"limit":31}` is readable, so it gets past this point and is refused by the command itself.
    if (!read) throw std::runtime_error("query not readable");
    return fakes::await_task(runtime, news_articles(runtime, backend, ai, *read));
  }
  Result<boost::json::value> open(const std::string& id) {
    return fakes::await_task(runtime, news_open_source(runtime, backend, ai, id));
  }
  // An unexpected success becomes "value " plus its JSON, so a failed comparison shows what the
  // command returned.
  static std::string error_of(const Result<boost::json::value>& reply) {
    return reply ? "value " + boost::json::serialize(*reply) : std::string(reply.error());
  }

  std::string token = session_token('T');
  fakes::TempDir dir;
  std::shared_ptr<fakes::MemoryCredentialStore> credentials = std::make_shared<fakes::MemoryCredentialStore>();
  // Built in place by a lambda called at once, because a member initialiser can't use gtest
  // assertions; a failure throws instead. The account file doesn't exist yet here, as `sign_in`
  // writes it later in the constructor body.
  AiBackend ai = [this] {
    auto built = new_ai_backend(dir.path(), credentials);
    if (!built) throw std::runtime_error(std::string(built.error()));
    return std::move(built).value();
  }();
  testing::TestAuthority authority;
  FakeNews service{authority, token};
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
  NewsBackend backend;
  base::Runtime runtime;
};

TEST_F(NewsCommands, CategoriesCarryTheBearerAndComeBackCanonical) {
  service.on_categories(ScriptedReply::text(
      200, R"({"tariffEnabled":true,"categories":[{"name":"Spor","slug":"spor","icon":"x"}],"accountScope":")" +
               std::string(kScope) + R"(","tokenHint":"none"})"));
  const auto reply = categories();
  ASSERT_TRUE(reply) << reply.error();
  // The output has a fixed member order and only known members: `icon` and `tokenHint` are gone,
  // and `slug` now precedes `name`.
  EXPECT_EQ(boost::json::serialize(*reply), R"({"accountScope":")" + std::string(kScope) +
                                                R"(","categories":[{"slug":"spor","name":"Spor"}],"tariffEnabled":true})");
  const auto sent = service.peer().requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Authorization"), std::vector<std::string>{"Bearer " + token});
  EXPECT_TRUE(sent[0].header("User-Agent").empty());
}

TEST_F(NewsCommands, TheQueryReachesTheServiceExactlyAndThePageIsRewritten) {
  service.on_catalog(kEmptyQuery, ScriptedReply::text(200, page_of({"a1"})));
  service.on_catalog(R"({"category":"spor","topics":[],"terms":[],"languages":["tr"],"limit":12,"offset":12})",
                     ScriptedReply::text(200, R"({"articles":[],"nextOffset":null,"usage":{"countedSummaries":0,)"
                                              R"("summariesInCurrentBatch":5,"chargedPlinks":1},"more":1})"));
  const auto first = articles("{}");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(boost::json::serialize(*first),
            R"({"articles":[{"id":"a1","title":"Başlık","summary":"Özet","sourceName":"Gazete",)"
            R"("sourceUrl":"https://gazete.example.com/a1","publishedAt":null,"category":"spor"}],"nextOffset":null,)"
            R"("usage":{"countedSummaries":0,"summariesInCurrentBatch":0,"chargedPlinks":0}})");
  // Same query as the second scripted body but with shuffled members and a null `q`. It matches
  // only if the command writes members in its own order and drops the null.
  const auto second = articles(R"({"offset":12,"limit":12,"languages":["tr"],"category":"spor","q":null})");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(boost::json::serialize(*second), R"({"articles":[],"nextOffset":null,"usage":{"countedSummaries":0,)"
                                             R"("summariesInCurrentBatch":5,"chargedPlinks":1}})");
  EXPECT_EQ(error_of(articles(R"({"limit":31})")), kNewsQueryInvalid);
  // Still two requests: the limit of 31 was refused before anything was sent.
  EXPECT_EQ(service.peer().requests().size(), 2u);
}

TEST_F(NewsCommands, EveryStatusHasItsSentence) {
  const struct {
    int status;
    std::string_view sentence;
  } table[] = {{204, kNewsUnreachable}, {301, kNewsUnreachable}, {500, kNewsUnreachable},
               {401, kNewsSignIn},      {403, kNewsSignIn},      {402, kNewsNeedsPlinks},
               {422, kNewsQueryInvalid}, {429, kNewsRateLimited}, {404, kNewsUnreachable}};
  // The body stays "{}" throughout, so the sentence can depend on the status alone. Even 204, a
  // success code, counts as unreachable.
  for (const auto& row : table) {
    service.on_categories(ScriptedReply::text(row.status, "{}"));
    EXPECT_EQ(error_of(categories()), row.sentence) << row.status;
  }
}

TEST_F(NewsCommands, RepliesAreReadUpTo256000Bytes) {
  const std::string head = R"({"accountScope":")" + std::string(kScope) + R"(","categories":[]})";
  // Trailing spaces are valid after JSON, so only the length varies: the padding brings the body
  // to exactly the cap here, and to one byte more in the next reply.
  service.on_categories(ScriptedReply::text(200, head + std::string(kNewsReplyCap - head.size(), ' ')));
  EXPECT_TRUE(categories());
  service.on_categories(ScriptedReply::text(200, head + std::string(kNewsReplyCap + 1 - head.size(), ' ')));
  EXPECT_EQ(error_of(categories()), kNewsReplyInvalid);
  // A short body that announces a length over the cap is refused for the announcement alone.
  ScriptedReply lying = ScriptedReply::text(200, head);
  lying.declared_length = kNewsReplyCap + 1;
  service.on_categories(lying);
  EXPECT_EQ(error_of(categories()), kNewsReplyInvalid);
  // A transfer that breaks off is reported as unreachable, not as an invalid reply.
  ScriptedReply broken = ScriptedReply::text(200, head + std::string(1000, ' '));
  broken.reset_after = 10;
  service.on_categories(broken);
  EXPECT_EQ(error_of(categories()), kNewsUnreachable);
}

TEST_F(NewsCommands, UnreadableRepliesAndTokenEchoesAreRefused) {
  // Both copies of the repeated member hold the same good value, so the repetition itself causes
  // the refusal.
  service.on_categories(ScriptedReply::text(
      200, R"({"accountScope":")" + std::string(kScope) + R"(","accountScope":")" + std::string(kScope) +
               R"(","categories":[]})"));
  EXPECT_EQ(error_of(categories()), kNewsReplyInvalid);
  service.on_catalog(kEmptyQuery, ScriptedReply::text(200, page_of({"a1"}) + "x"));
  EXPECT_EQ(error_of(articles("{}")), kNewsReplyInvalid);
  // The page is well formed apart from the session token inside a summary, which is enough to
  // refuse all of it.
  service.on_catalog(kEmptyQuery,
                     ScriptedReply::text(200, R"({"articles":[)" + article("a1", "sızan " + token + " anahtar") +
                                              R"(],"usage":{"countedSummaries":0,"summariesInCurrentBatch":0,"chargedPlinks":0}})"));
  EXPECT_EQ(error_of(articles("{}")), kNewsReplyInvalid);
  // Nothing of a refused page can be opened.
  EXPECT_EQ(error_of(open("a1")), kNewsSourceGone);
}

TEST_F(NewsCommands, WithoutASessionTheServiceIsNotAsked) {
  // The secret stays in the store; without the account file that refers to it there is no session.
  std::filesystem::remove(dir.path() + "/morvane-account.json");
  EXPECT_EQ(error_of(categories()), kNewsSignIn);
  EXPECT_EQ(error_of(articles("{}")), kNewsSignIn);
  EXPECT_TRUE(service.peer().requests().empty());
}

TEST_F(NewsCommands, AClosingWindowIsASessionChange) {
  begin_ai_closing(ai, 7);
  EXPECT_EQ(error_of(categories()), kNewsSessionChanged);
  EXPECT_TRUE(service.peer().requests().empty());
}

TEST_F(NewsCommands, AReplyThatArrivesAfterASessionChangeIsDropped) {
  // The handler runs while the command waits for its reply. Raising the epoch there means the
  // command started in one session and the page arrives in the next, so the page is neither
  // returned nor remembered.
  service.peer().handle([this](const testing::RecordedRequest&) -> std::optional<ScriptedReply> {
    ai.maker_session_epoch->fetch_add(1);
    return ScriptedReply::text(200, page_of({"a1"}));
  });
  EXPECT_EQ(error_of(articles("{}")), kNewsSessionChanged);
  EXPECT_EQ(error_of(open("a1")), kNewsSourceGone);
}

TEST_F(NewsCommands, OnlyHandedOutSourcesOfTheCurrentSessionOpen) {
  service.on_catalog(kEmptyQuery, ScriptedReply::text(200, page_of({"a1", "a2"})));
  ASSERT_TRUE(articles("{}"));
  ASSERT_TRUE(open("a2"));
  EXPECT_EQ(opener->opened, std::vector<std::string>{"https://gazete.example.com/a2"});
  // A well-formed id that was never handed out, an id with a forbidden character and an overlong
  // id all give the same sentence.
  EXPECT_EQ(error_of(open("a3")), kNewsSourceGone);
  EXPECT_EQ(error_of(open("a.1")), kNewsSourceGone);
  EXPECT_EQ(error_of(open(std::string(121, 'a'))), kNewsSourceGone);

  // Signing out and in again: a new token and a new epoch.
  ai.maker_session_epoch->fetch_add(2);
  const std::string next = session_token('N');
  sign_in(next);
  service.accept_token(next);
  // "a1" was on the page fetched earlier, but that page belongs to the old epoch. Fetching it
  // again under the new session makes the same id open.
  EXPECT_EQ(error_of(open("a1")), kNewsSourceGone);
  ASSERT_TRUE(articles("{}"));
  EXPECT_TRUE(open("a1"));
}

TEST(NewsOpenList, EntriesMoveToTheBackAndTheOldestLeave) {
  const auto make = [](const std::string& id) {
    Article article;
    article.id = id;
    article.source_url = "https://gazete.example.com/" + id;
    return article;
  };
  OpenSourceList list;
  std::vector<Article> first;
  for (int i = 0; i < 256; ++i) first.push_back(make("n" + std::to_string(i)));
  remember_open_sources(list, 3, first);
  // The list is full with n0 to n255. Remembering n0 again moves it to the back without growth,
  // then "new" would make 257 entries, so the oldest, now n1, leaves.
  remember_open_sources(list, 3, {make("n0"), make("new")});
  EXPECT_TRUE(find_open_source(list, 3, "n0"));
  EXPECT_FALSE(find_open_source(list, 3, "n1"));
  EXPECT_TRUE(find_open_source(list, 3, "new"));
  EXPECT_EQ(list.entries.size(), 256u);
  EXPECT_FALSE(find_open_source(list, 4, "n0"));
  // A page from an older epoch than the list's must not become openable in the current one.
  remember_open_sources(list, 2, {make("stale")});
  EXPECT_FALSE(find_open_source(list, 3, "stale"));
  // A newer epoch clears the old entries instead of adding to them, hence a single entry.
  remember_open_sources(list, 5, {make("fresh")});
  EXPECT_EQ(list.entries.size(), 1u);
  EXPECT_TRUE(find_open_source(list, 5, "fresh"));
}

}  // namespace
}  // namespace penwise
