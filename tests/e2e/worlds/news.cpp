/*
 * Gives the app a news backend whose service answers with fixed categories and articles and whose
 * browser only records addresses. Seeding puts a token in the keychain, then an account file that
 * refers to it in the profile, and then registers the backend; serving alone skips the session.
 * The fake service is built with the same token that seeding stores, so the two agree from the
 * start.
 */
#include "worlds/news.h"

#include "ai/ai.h"
#include "app/build_config.h"
#include "app/setup.h"
#include "news/news_commands.h"
#include "platform/fs.h"
#include "storage/file_store.h"
#include "storage/keychain_store.h"

#include <ctime>
#include <mutex>

namespace penwise::e2e {

namespace {

constexpr std::string_view kScope = "5e1f0c3a9b8d7e6f5e1f0c3a9b8d7e6f5e1f0c3a9b8d7e6f5e1f0c3a9b8d7e6f";
const std::string kReference = std::string(kSessionCredentialPrefix) + "0123456789abcdef0123456789abcdef";

std::string session_token(char fill) { return std::string(build::kSessionTokenPrefix) + std::string(43, fill); }

// Values are pasted into the JSON unescaped, so they must hold no quotes or backslashes; the id
// also ends the source address, as in ".../kiyi-1".
std::string article(const std::string& id, const std::string& title, const std::string& summary,
                    const std::string& source, const std::string& date) {
  return R"({"id":")" + id + R"(","title":")" + title + R"(","summary":")" + summary + R"(","sourceName":")" +
         source + R"(","sourceUrl":"https://haber.example.com/)" + id + R"(","publishedAt":")" + date +
         R"(","category":"gundem","language":"tr"})";
}

}  // namespace

class RecordingBrowser final : public platform::Opener {
 public:
  bool open(const std::string& address) override {
    std::lock_guard lock(mutex_);
    opened_.push_back(address);
    return true;
  }
  // Returns a copy made under the lock, so a caller can walk it while open() adds more from
  // another thread.
  std::vector<std::string> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
};

NewsWorld::NewsWorld()
    : service_(authority_, session_token('A')), browser_(std::make_shared<RecordingBrowser>()) {
  service_.on_categories(testing::ScriptedReply::text(
      200, R"({"accountScope":")" + std::string(kScope) +
               R"(","categories":[{"slug":"gundem","name":"Gündem"},{"slug":"bilim","name":"Bilim"}],)"
               R"("tariffEnabled":true})"));
  service_.on_catalog(
      R"({"topics":["gundem"],"terms":[],"languages":[],"limit":12,"offset":0})",
      testing::ScriptedReply::text(
          200, R"({"articles":[)" +
                   article("kiyi-1", "Kıyıda yeni dönem", "Belediye sahil yolunu yayalara açtı.", "Ege Gazetesi",
                           "2026-12-14T09:30:00+03:00") +
                   "," +
                   article("kopru-2", "Köprü onarımı bitti", "Tarihi köprü yeniden trafiğe açıldı.", "Kent Haber",
                           "2026-12-13T18:00:00Z") +
                   R"(],"nextOffset":null,"usage":{"countedSummaries":2,"summariesInCurrentBatch":2,"chargedPlinks":0}})"));
}

NewsWorld::~NewsWorld() = default;

// Each step returns its failure at once, so the backend is registered only after the keychain
// entry and the account file are both written. The secret goes first, because the file refers to
// it by kReference.
Result<void> NewsWorld::seed(shell::App& app, const AppContext& context) {
  const auto profile = profile_directory(context);
  if (!profile) return profile.failure();
  const auto service = check_keychain_app_id(context.identifier, build::kAppIdentifierPrefix);
  if (!service) return service.failure();
  keychain_service_ = *service;
  if (!platform::create_directories(*profile)) return fail("e2e news: no profile directory");
  if (auto stored = KeychainStore(keychain_service_).set_secret(kReference, session_token('A')); !stored) return stored;
  const std::string account = R"({"email":"yazar@example.com","expires_at":)" +
                              std::to_string(std::time(nullptr) + 86'400) + R"(,"credential_ref":")" + kReference +
                              R"("})";
  if (auto written = write_atomically(*profile + "/morvane-account.json", account); !written) return written;
  serve(app);
  return {};
}

void NewsWorld::serve(shell::App& app) {
  // The backend shares browser_, which is how opened() sees its addresses, and is pointed at
  // service_, so this world must outlive its use.
  app.manage(std::make_shared<NewsBackend>(new_news_backend({.base_address = service_.base_address(),
                                                             .ca_file = authority_.ca_file(),
                                                             .opener = browser_,
                                                             .request_limit = std::chrono::seconds(15)})));
}

void NewsWorld::accept_session(const std::string& token) { service_.accept_token(token); }

// Needs seed() first, which sets the keychain service name. The epoch rises last, after the new
// token has gone to the keychain and the service, by 2: one for signing out, one for signing in.
// Without an AI backend that step is skipped.
void NewsWorld::new_session(shell::App& app) {
  const std::string token = session_token('B');
  static_cast<void>(KeychainStore(keychain_service_).set_secret(kReference, token));
  service_.accept_token(token);
  if (const auto ai = app.state<AiBackend>()) ai->maker_session_epoch->fetch_add(2);
}

std::vector<std::string> NewsWorld::opened() const { return browser_->opened(); }

}  // namespace penwise::e2e
