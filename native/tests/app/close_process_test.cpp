// A confirmed close ends the real program with status 0 and leaves its profile free: right after
// the exit, a new holder takes both lock files, whether the window was closed, the program quit
// through its menu or a SIGTERM asked it to end. (A lock inherited by one of WebKit's helper
// processes would still be held.) A second SIGTERM ends it at once, before the page answers. What a
// program killed during a PDF export leaves is gone after the next start.

#include "app/build_config.h"
#include "tests/support/gui.h"
#include "tests/support/spawned.h"
#include "tests/support/work.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace penwise {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The processor time of a fixture's start, page and close (about a second on a quiet machine), and
// of the PDF export of 20,000 lines up to its document (about fifteen seconds): a busy machine
// stretches them in time, but they stay the same work.
constexpr auto kFixtureWork = 30s;
constexpr auto kPdfExportWork = 120s;

testing::Spawned start_fixture(const char* trigger) { return testing::Spawned({PENWISE_CLOSE_FIXTURE, trigger}); }

// The fixture's exit status once it has ended, or -1 when it did not end within its work. What it
// started is ended with the guard, after the test has looked at what the fixture left.
int run_to_end(testing::Spawned& fixture) {
  const auto ended = testing::wait_for_work("the fixture's end", [&] { return fixture.exit_status().has_value(); },
                                            fixture.pid(), kFixtureWork);
  EXPECT_TRUE(ended);
  return ended ? *fixture.exit_status() : -1;
}

bool free_to_take(const fs::path& lock) {
  const int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  const bool taken = flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return taken;
}

void expect_locks_free(const fs::path& profile) {
  for (const char* lock : {"workspace.lock", "settings.lock"}) {
    EXPECT_TRUE(fs::is_regular_file(profile / lock)) << lock;
    EXPECT_TRUE(free_to_take(profile / lock)) << lock;
  }
}

TEST(CloseProcess, AConfirmedCloseEndsTheProgramWithItsProfileLocksFree) {
  for (const char* trigger : {"window", "quit", "signal"}) {
    SCOPED_TRACE(trigger);
    // The fixture inherits these variables: its profile lies below this test's folder.
    const testing::PrivateXdgDirs dirs("close-process");
    const fs::path profile = dirs.root() / "XDG_CONFIG_HOME" / std::string(build::kAppIdentifier);
    auto fixture = start_fixture(trigger);
    EXPECT_EQ(run_to_end(fixture), 0);
    expect_locks_free(profile);
  }
}

TEST(CloseProcess, ASecondSignalEndsTheProgramAtOnce) {
  const testing::PrivateXdgDirs dirs("close-process");
  const fs::path profile = dirs.root() / "XDG_CONFIG_HOME" / std::string(build::kAppIdentifier);
  auto fixture = start_fixture("second-signal");
  EXPECT_EQ(run_to_end(fixture), 128 + SIGTERM);
  expect_locks_free(profile);
}

// The PDF exports' directories in `folder`, and the documents they hold.
std::vector<fs::path> pdf_directories(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with("penwise-pdf-")) found.push_back(entry.path());
  }
  return found;
}

std::size_t printed_documents(const fs::path& folder) {
  const auto directories = pdf_directories(folder);
  return static_cast<std::size_t>(std::count_if(directories.begin(), directories.end(), [](const fs::path& directory) {
    return fs::exists(directory / "document.pdf");
  }));
}

// Points TMPDIR at `folder` for the programs this test starts, and back when it ends.
class TemporaryFolder {
 public:
  explicit TemporaryFolder(const fs::path& folder) {
    if (const char* value = std::getenv("TMPDIR")) previous_ = value;
    fs::create_directory(folder);
    ::setenv("TMPDIR", folder.c_str(), 1);
  }
  ~TemporaryFolder() {
    if (previous_) {
      ::setenv("TMPDIR", previous_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

 private:
  std::optional<std::string> previous_;
};

TEST(CloseProcess, WhatAProgramKilledDuringAPdfExportLeftIsGoneAfterTheNextStart) {
  const testing::PrivateXdgDirs dirs("close-process");
  const fs::path temporary = dirs.root() / "tmp";
  const TemporaryFolder folder(temporary);

  auto exporting = start_fixture("pdf-export");
  ASSERT_TRUE(testing::wait_for_work("the printed document", [&] { return printed_documents(temporary) > 0; },
                                     exporting.pid(), kPdfExportWork));
  // Killed alone, as a crash ends it: WebKit's processes below it are left to find it gone.
  kill(exporting.pid(), SIGKILL);
  exporting.wait();
  EXPECT_EQ(printed_documents(temporary), 1u);

  auto next = start_fixture("window");
  EXPECT_EQ(run_to_end(next), 0);
  EXPECT_EQ(pdf_directories(temporary), std::vector<fs::path>{});
}

}  // namespace
}  // namespace penwise
