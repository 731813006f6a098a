// The test support that watches and ends the processes a test starts: what it reads of the kernel's
// process table, its bound on a wait for a program that hangs, and the guard that ends a program
// however the test leaves.

#include "tests/fakes/temp_dir.h"
#include "tests/support/spawned.h"
#include "tests/support/work.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace penwise {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A /proc/<pid>/stat line of a process with parent `parent` that has used `ticks` clock ticks,
// half of them in user and half in system time; its command name holds a space and a ")".
std::string stat_line(pid_t pid, pid_t parent, int ticks) {
  return std::to_string(pid) + " (penwise (test)) S " + std::to_string(parent) + " " + std::to_string(pid) +
         " 0 0 -1 4194560 0 0 0 0 " + std::to_string(ticks / 2) + " " + std::to_string(ticks - ticks / 2) +
         " 0 0 20 0 1 0 0 0 0\n";
}

std::chrono::milliseconds of_ticks(int ticks) {
  return std::chrono::milliseconds(ticks * 1000L / sysconf(_SC_CLK_TCK));
}

TEST(ProcessorTime, AProcessThatEndsBetweenTheListingAndItsReadIsNotCounted) {
  const fakes::TempDir proc;
  const auto process = [&](pid_t pid, pid_t parent, int ticks) {
    fs::create_directory(proc.path(std::to_string(pid)));
    fakes::write_file(proc.path(std::to_string(pid) + "/stat"), stat_line(pid, parent, ticks));
  };
  process(100, 1, 40);
  process(101, 100, 20);
  process(102, 101, 10);
  process(200, 1, 500);
  // Listed, but its stat cannot be read: the read of a process reaped after the listing fails
  // (ESRCH), as that of a folder does (EISDIR).
  fs::create_directories(proc.path("103/stat"));
  // Listed, but gone before its stat was opened.
  fs::create_directory(proc.path("104"));

  EXPECT_EQ(testing::processor_time(100, proc.path()), of_ticks(70));
  EXPECT_EQ(testing::processor_time(101, proc.path()), of_ticks(30));
}

TEST(WaitForWork, AWaitOnAProgramThatHangsWithoutWorkingEndsNamingWhatDidNotHappen) {
  testing::Spawned sleeping({"/bin/sleep", "600"});
  const auto waited = testing::wait_for_work("the mark", [] { return false; }, sleeping.pid(), 60s, 200ms);
  EXPECT_FALSE(waited);
  EXPECT_NE(std::string(waited.message()).find("the mark: not done within 200 ms"), std::string::npos)
      << waited.message();
}

TEST(WaitForWork, AWaitEndsWhenTheProgramEnds) {
  testing::Spawned ending({"/bin/true"});
  ending.wait();
  const auto waited = testing::wait_for_work("the mark", [] { return false; }, ending.pid(), 60s);
  EXPECT_FALSE(waited);
  EXPECT_STREQ(waited.message(), "the program ended before the mark");
}

// The program starts a process of its own, which keeps running after the program has ended
// unless its group is ended with it, as WebKit's processes do. Both hold the test's output open,
// as they would ctest's: it ends once neither runs.
TEST(Spawned, ATestBodyThatThrowsEndsTheProgramAndWhatItStarted) {
  int output[2];
  ASSERT_EQ(::pipe(output), 0);
  const std::string held = ">&" + std::to_string(output[1]);
  EXPECT_THROW(
      {
        testing::Spawned running({"/bin/sh", "-c", "sleep 600 " + held + " & echo started " + held + "; exec sleep 600"});
        ::close(output[1]);
        char started[8];
        ASSERT_EQ(::read(output[0], started, sizeof started), 8) << "the helper did not start";
        throw std::runtime_error("the test body failed");
      },
      std::runtime_error);
  pollfd ended{output[0], POLLIN, 0};
  EXPECT_EQ(::poll(&ended, 1, 0), 1) << "a process still holds the output";
  EXPECT_TRUE(ended.revents & POLLHUP);
  ::close(output[0]);
}

TEST(Spawned, AProgramThatCannotStartIsAnError) {
  EXPECT_THROW(testing::Spawned({"/nonexistent/penwise-program"}), std::runtime_error);
}

TEST(Spawned, AnEndedProgramAnswersItsStatus) {
  testing::Spawned failing({"/bin/sh", "-c", "exit 3"});
  EXPECT_EQ(failing.wait(), 3);
  EXPECT_EQ(failing.exit_status(), 3);
}

}  // namespace
}  // namespace penwise
