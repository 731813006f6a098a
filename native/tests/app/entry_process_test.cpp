// The program's entry, run as a real process with a profile directory of its own.

#include "app/build_config.h"
#include "tests/support/spawned.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

// Runs the built program as a child process and checks how it treats its command line. Each test
// has a temporary folder that holds the child's configuration directory and its captured standard
// error. The tests judge the child from outside, by its exit status, its error text and what it
// left in that directory. A reserved argument must end it with nothing created, while other
// arguments must let it get as far as its lock file.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class EntryProcess : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep runs side by side out of each other's folders.
    root_ = fs::temp_directory_path() / ("penwise-entry-" + std::to_string(getpid()) + "-" +
                                         testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(root_ / "config");
  }
  void TearDown() override { fs::remove_all(root_); }

  // Starts the program with `argv0` and `args`, its XDG_CONFIG_HOME in the test's folder and its
  // standard error in a file.
  penwise::testing::Spawned start(const std::string& argv0, std::vector<std::string> args) {
    std::vector<std::string> env = {"XDG_CONFIG_HOME=" + (root_ / "config").string()};
    for (char** entry = environ; *entry; ++entry) {
      // The inherited setting is left out so that the child sees just the one added above.
      if (!std::string_view(*entry).starts_with("XDG_CONFIG_HOME=")) env.emplace_back(*entry);
    }
    // The name the child sees as argv[0] is separate from the file that is executed, so a test can
    // put a reserved word there.
    args.insert(args.begin(), argv0);
    return penwise::testing::Spawned(std::move(args), {.executable = PENWISE_PROGRAM,
                                              .environment = std::move(env),
                                              .stderr_file = (root_ / "stderr").string()});
  }

  std::string stderr_text() {
    std::ifstream in(root_ / "stderr");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  bool config_is_empty() { return fs::is_empty(root_ / "config"); }

  fs::path root_;
};

TEST_F(EntryProcess, ReservedArgumentsAreRefusedBeforeAnythingIsCreated) {
  struct Case {
    std::string argv0;
    std::vector<std::string> args;
  } cases[] = {
      {PENWISE_PROGRAM, {"--qa-"}},
      {PENWISE_PROGRAM, {"--qa-x"}},
      {PENWISE_PROGRAM, {"--qa-/"}},
      {PENWISE_PROGRAM, {"first", "--qa-root"}},
      {PENWISE_PROGRAM, {"--qa-", "after"}},
      {"--qa-program", {}},
  };
  for (const auto& c : cases) {
    auto program = start(c.argv0, c.args);
    EXPECT_EQ(program.wait(), 1) << testing::PrintToString(c.args);
    // The cases share one error file, so this exact match also needs each start to begin it anew.
    EXPECT_EQ(stderr_text(), "QA kökü bu derlemede kullanılamaz.\n");
    EXPECT_TRUE(config_is_empty()) << testing::PrintToString(c.args);
  }
}

TEST_F(EntryProcess, OtherArgumentsAreIgnoredAndTheProgramStarts) {
  // Near misses of the reserved prefix: one dash, capitals, no closing dash, and the prefix in the
  // middle of a word.
  auto program = start(PENWISE_PROGRAM, {"-qa-", "--QA-", "--qa", "x--qa-", "--", "plain"});
  const auto lock = root_ / "config" / std::string(penwise::build::kAppIdentifier) / "workspace.lock";
  bool started = false;
  // Waits at most 300 times 50 ms, about 15 seconds, and stops early once the lock file exists.
  for (int i = 0; i < 300 && !started; ++i) {
    started = fs::exists(lock);
    std::this_thread::sleep_for(50ms);
  }
  // Has to be asked before end(), while a missing exit status still means that the program is
  // running by itself.
  EXPECT_FALSE(program.exit_status()) << "the program ended: " << stderr_text();
  program.end();
  EXPECT_TRUE(started) << stderr_text();
  EXPECT_EQ(stderr_text().find("QA kökü"), std::string::npos);
}

}  // namespace
