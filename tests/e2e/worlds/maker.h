#pragma once

// The maker's account service for end-to-end tests: the real build's service host reaches a fake
// account service in this process through a connect route, trusted by a certificate of a test
// authority, and the user's browser is a recorder. The user's part on the connect page is scripted
// by the test command "e2e_maker_approve" (approves the code the latest start handed out); the
// command "e2e_maker_state" answers what the browser was shown and how many sessions the service
// issued and revoked, never a token. Never part of the shipped program.

#include "ai/account_client.h"
#include "shell/app.h"
#include "tests/fakes/fake_maker.h"
#include "tests/fakes/test_authority.h"

#include <memory>
#include <string>

namespace penwise::e2e {

class MakerWorld {
 public:
  MakerWorld();

  // Where the program's account commands go in this world.
  AccountServices services() const;

  // True, having answered the call, for the world's own test commands.
  bool dispatch(shell::Invocation& call);
  // The test commands' names, for the window "main"'s grants.
  static const std::vector<std::string>& commands();

  testing::FakeMaker& maker() { return maker_; }

 private:
  testing::TestAuthority authority_;
  testing::FakeMaker maker_;
  std::shared_ptr<testing::RecordingOpener> browser_ = std::make_shared<testing::RecordingOpener>();
};

}  // namespace penwise::e2e
