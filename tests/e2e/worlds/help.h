#pragma once

// The outside world of the help assistant and the reference lookup for end-to-end tests: the
// maker's help service and the two wikis as fakes in this process, and a browser that records the
// addresses it is given. A question that contains "yavaş" is answered only after three seconds.

#include "help/help_commands.h"
#include "tests/fakes/fake_help_services.h"
#include "tests/fakes/test_authority.h"

#include <memory>
#include <string>
#include <vector>

namespace penwise::e2e {

class HelpWorld {
 public:
  HelpWorld();

  // The help state of the program, pointed at this world.
  HelpBackend backend() const;
  std::vector<std::string> opened() const { return browser_->opened(); }

 private:
  testing::TestAuthority authority_;
  testing::FakeHelpService service_{authority_};
  testing::FakeMediaWiki dictionary_{authority_};
  testing::FakeMediaWiki encyclopedia_{authority_};
  std::shared_ptr<testing::RecordingOpener> browser_ = std::make_shared<testing::RecordingOpener>();
};

}  // namespace penwise::e2e
