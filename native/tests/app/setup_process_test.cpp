// Setup's failure table with real processes: a second copy on the same profile, a settings lock
// held by another process, and a build whose application identifier fails the keychain check; and
// what a start clears from the temporary folder.

#include "app/build_config.h"
#include "documents/workspace_store.h"
#include "storage/keychain_store.h"
#include "storage/settings.h"
#include "tests/support/exporting_copy.h"
#include "tests/support/spawned.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace penwise {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SetupProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("penwise-setup-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    for (const char* dir : {"config", "data", "cache", "tmp"}) fs::create_directories(root_ / dir);
  }
  void TearDown() override {
    running_.clear();
    // A killed program's web processes may still write their caches here for a moment.
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::error_code error;
      fs::remove_all(root_, error);
      if (!error) break;
      std::this_thread::sleep_for(50ms);
    }
  }

  fs::path profile(std::string_view identifier = build::kAppIdentifier) const {
    return root_ / "config" / std::string(identifier);
  }

  // The programs' temporary folder.
  std::string temporary() const { return (root_ / "tmp").string(); }

  std::set<std::string> pdf_directories() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(temporary())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(kPdfTempPrefix)) names.insert(name);
    }
    return names;
  }

  // Starts `program` with its own XDG directories and temporary folder, and its standard error in
  // `stderr_name`. It runs until the test ends, unless it ends by itself.
  testing::Spawned& start(const char* program, std::vector<std::string> args, const std::string& stderr_name) {
    std::vector<std::string> env = {"XDG_CONFIG_HOME=" + (root_ / "config").string(),
                                    "XDG_DATA_HOME=" + (root_ / "data").string(),
                                    "XDG_CACHE_HOME=" + (root_ / "cache").string(), "TMPDIR=" + temporary()};
    for (char** entry = environ; *entry; ++entry) {
      const std::string_view text(*entry);
      if (!text.starts_with("XDG_CONFIG_HOME=") && !text.starts_with("XDG_DATA_HOME=") &&
          !text.starts_with("XDG_CACHE_HOME=") && !text.starts_with("TMPDIR=")) {
        env.emplace_back(text);
      }
    }
    args.insert(args.begin(), program);
    return running_.emplace_back(
        std::move(args), testing::SpawnOptions{.environment = std::move(env), .stderr_file = (root_ / stderr_name).string()});
  }

  // The exit status, or -1 when the process did not end within the limit.
  static int wait_for_exit(testing::Spawned& process, std::chrono::seconds limit = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (const auto status = process.exit_status()) return *status;
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }

  static bool still_running(testing::Spawned& process) { return !process.exit_status(); }

  std::string text_of(const std::string& name) const {
    std::ifstream in(root_ / name);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  static bool wait_for_file(const fs::path& path) {
    for (int i = 0; i < 1200; ++i) {
      if (fs::exists(path)) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  fs::path root_;
  std::deque<testing::Spawned> running_;
};

TEST_F(SetupProcess, ASecondCopyOnTheSameProfileEndsAtTheWorkspaceLock) {
  auto& first = start(PENWISE_PROGRAM, {}, "first");
  ASSERT_TRUE(wait_for_file(profile() / "settings.lock")) << text_of("first");

  auto& second = start(PENWISE_PROGRAM, {}, "second");
  EXPECT_EQ(wait_for_exit(second), 101);
  EXPECT_EQ(text_of("second"), "Failed to setup app: " + std::string(kProfileInUse) + "\n");
  EXPECT_TRUE(still_running(first)) << text_of("first");
}

// A start removes what the PDF exports of killed copies left in the temporary folder, and keeps
// what the export of a copy that still runs holds.
TEST_F(SetupProcess, AStartRemovesWhatKilledExportsLeftAndKeepsARunningOnes) {
  auto running = testing::exporting_copy(temporary());
  const auto held = pdf_directories();
  for (int killed = 0; killed < 2; ++killed) testing::exporting_copy(temporary()).kill();
  ASSERT_EQ(pdf_directories().size(), 3u);

  auto& program = start(PENWISE_PROGRAM, {}, "program");
  ASSERT_TRUE(wait_for_file(profile() / "settings.lock")) << text_of("program");
  for (int i = 0; i < 600 && pdf_directories() != held; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(pdf_directories(), held);
  EXPECT_TRUE(still_running(program)) << text_of("program");
}

TEST_F(SetupProcess, ASettingsLockHeldElsewhereEndsTheStartAfterTheWorkspaceLock) {
  fs::create_directories(profile());
  const int held = ::open((profile() / "settings.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);

  auto& program = start(PENWISE_PROGRAM, {}, "program");
  EXPECT_EQ(wait_for_exit(program), 101);
  EXPECT_EQ(text_of("program"), "Failed to setup app: " + std::string(kSettingsInUse) + "\n");
  EXPECT_TRUE(fs::exists(profile() / "workspace.lock"));
  ::close(held);
}

TEST_F(SetupProcess, AnIdentifierOutsideTheAppsPrefixEndsAtTheKeychainCheck) {
  const std::string identifier = "org.example.otherapplication.preview";
  auto& program = start(PENWISE_SETUP_FIXTURE, {identifier}, "fixture");
  EXPECT_EQ(wait_for_exit(program), 101);
  EXPECT_EQ(text_of("fixture"), "registered: Backend 1, AiBackend 0\nFailed to setup app: " +
                                    std::string(kKeychainAppIdInvalid) + "\n");
  EXPECT_TRUE(fs::exists(profile(identifier) / "workspace.lock"));
  EXPECT_FALSE(fs::exists(profile(identifier) / "settings.lock"));
}

}  // namespace
}  // namespace penwise
