#pragma once

// The news feed's outside world for the real window: the maker's news service on a fake peer, a
// signed-in Morvane session seeded into the profile (the account file and its keyring entry, as a
// sign-in leaves them) and a browser that records the addresses it is given.

#include "app/app_context.h"
#include "base/result.h"
#include "shell/app.h"
#include "tests/fakes/fake_news.h"
#include "tests/fakes/test_authority.h"

#include <memory>
#include <string>
#include <vector>

namespace penwise::e2e {

class RecordingBrowser;

class NewsWorld {
 public:
  NewsWorld();
  ~NewsWorld();

  // Writes the session into the profile and the keyring and registers the news state for the
  // fake service; run before the program's own setup, whose news state is then left aside.
  Result<void> seed(shell::App& app, const AppContext& context);
  // Registers the news state for the fake service without a session: the writer signs in.
  void serve(shell::App& app);
  // The maker's news and account services are one: a session the account service handed out is
  // the one the news service accepts.
  void accept_session(const std::string& token);
  // Stands in for signing out and in again: a new token in the keyring and at the service, and
  // the maker-session epoch raised as both steps raise it.
  void new_session(shell::App& app);
  std::vector<std::string> opened() const;

 private:
  testing::TestAuthority authority_;
  testing::FakeNews service_;
  std::shared_ptr<RecordingBrowser> browser_;
  std::string keychain_service_;
};

}  // namespace penwise::e2e
