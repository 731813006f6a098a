/*
 * Runs ProcessOpener against throwaway shell scripts and checks what the tool receives and how its
 * end decides the result of open. The fixture gives each test a directory of its own, where tool
 * writes the script and from where read fetches what the script left behind. The tests look at
 * those files as soon as open returns, so open has to wait for the tool to end.
 */
#include "platform/opener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace penwise::platform {
namespace {

using namespace std::chrono_literals;

class ProcessOpenerTest : public testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep test processes that run side by side out of each
    // other's directory.
    dir_ = std::filesystem::temp_directory_path() /
           ("penwise-opener-" + std::to_string(::getpid()) + "-" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string tool(const std::string& body) {
    const auto path = dir_ / "tool";
    // The temporary stream closes at the end of this statement; Linux refuses to execute a file
    // still open for writing.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
  }

  std::string read(const std::string& name) {
    std::ifstream in(dir_ / name);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  std::filesystem::path dir_;
};

TEST_F(ProcessOpenerTest, PassesTheTextAsItsOneArgumentWithStreamsOnTheNullDevice) {
  const std::string out = (dir_ / "seen").string();
  // Read the descriptors in command substitutions, which leave the tool's own streams untouched.
  ProcessOpener opener(tool("printf '%s|%s' \"$#\" \"$1\" > " + out +
                            "; printf '%s\\n' \"$(readlink /proc/$$/fd/0)\" \"$(readlink /proc/$$/fd/1)\" "
                            "\"$(readlink /proc/$$/fd/2)\" > " + out + ".fds"));
  EXPECT_TRUE(opener.open("HTTPS://example.com:8443/a?b#c"));
  // The upper-case scheme comes through unchanged: the opener hands the text on and does not
  // normalise it.
  EXPECT_EQ(read("seen"), "1|HTTPS://example.com:8443/a?b#c");
  EXPECT_EQ(read("seen.fds"), "/dev/null\n/dev/null\n/dev/null\n");
}

TEST_F(ProcessOpenerTest, SucceedsOnlyOnExitStatusZero) {
  struct Case {
    const char* body;
    bool opened;
  } cases[] = {
      {"exit 0", true},
      {"exit 1", false},
      {"exit 255", false},
      {"kill -TERM $$", false},
  };
  for (const auto& c : cases) {
    ProcessOpener opener(tool(c.body));
    EXPECT_EQ(opener.open("https://example.com/"), c.opened) << c.body;
  }
}

TEST_F(ProcessOpenerTest, MissingToolFails) {
  ProcessOpener opener((dir_ / "absent").string());
  EXPECT_FALSE(opener.open("https://example.com/"));
}

TEST_F(ProcessOpenerTest, ToolThatHangsIsKilledAtItsLimit) {
  // With exec, sleep takes over the shell's process, so the kill hits the sleeper itself. The 10 s
  // bound below lies well between the 200 ms limit and the 30 s sleep.
  ProcessOpener opener(tool("exec sleep 30"), 200ms);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(opener.open("https://example.com/"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

}  // namespace
}  // namespace penwise::platform
