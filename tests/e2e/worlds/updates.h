#pragma once

// The signed update channel of end-to-end tests, in the test build's own process: a fake channel
// on 127.0.0.1 with a release key made at start, and an installed program in a scratch directory
// the test names (never the test build itself). The release the channel offers is chosen by the
// test command "e2e_update_release" {kind}: "good" (a newer version whose package is a small
// program that writes its path and arguments to "restarted" in that directory), or a flawed one:
// "foreign-signature", "other-origin", "older" (an older signed package offered as newer) and
// "oversized".

#include "shell/app.h"
#include "shell/ipc.h"

#include <memory>
#include <string>

namespace penwise::e2e {

class UpdateWorld {
 public:
  // `directory` must exist; the installed program is "penwise" in it.
  explicit UpdateWorld(std::string directory);
  ~UpdateWorld();

  // Registers the update state of this world, before the program's setup registers its own.
  void manage(shell::App& app, const std::string& profile, const std::string& version);

  // Answers "e2e_update_release" with the package's text; false for any other command.
  bool dispatch(shell::Invocation& call);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace penwise::e2e
