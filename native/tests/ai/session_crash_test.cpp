// Storing a maker session on the real keyring, ended by a crash or a failure at every file-system
// call it makes: on the next start the account file is whole, and the entry it names holds the
// token of that very session, the old one or the new one. Every keyring step runs in a child
// process of its own, as a fresh start of the program would, so that no process inherits a D-Bus
// connection from another.

#include "ai/session_storage.h"
#include "app/build_config.h"
#include "tests/fakes/child_process.h"
#include "tests/fakes/faulty_file_system.h"
#include "tests/fakes/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <iostream>
#include <string>

namespace penwise {
namespace {

using fakes::FaultyFileSystem;

const std::string kService = std::string(build::kAppIdentifierPrefix) + "crash-test";

std::string token_of(char fill) { return std::string(build::kSessionTokenPrefix) + std::string(43, fill); }

const std::string kOldToken = token_of('o');
const std::string kNewToken = token_of('n');

SettingsStore open_store(const std::string& profile) {
  auto store = open_settings_store(profile, std::make_shared<KeychainStore>(kService));
  if (!store) _exit(3);
  return std::move(*store);
}

// The profile and keyring as a session of `kOldToken` left them.
std::string prepare(const std::string& profile) {
  return fakes::answer_from_child([&] {
    SettingsStore store = open_store(profile);
    // The entry of the session found here goes with it, so that the rounds do not fill the keyring.
    if (const auto found = load_account_record(store.account_path); found && *found) {
      (void)store.credentials->delete_secret((*found)->credential_ref);
    }
    std::filesystem::remove(store.account_path);
    const std::string reference = new_credential_ref(kSessionCredentialPrefix);
    if (!store.credentials->set_secret(reference, kOldToken)) return std::string("keyring refused");
    fakes::write_file(store.account_path, R"({"email":"eski@example.com","expires_at":99999999999,"credential_ref":")" +
                                              reference + R"("})");
    return std::string("ready");
  });
}

// What the next start finds: "old", "new", or what is wrong.
std::string next_start(const std::string& profile) {
  return fakes::answer_from_child([&] {
    SettingsStore store = open_store(profile);
    const auto record = load_account_record(store.account_path);
    if (!record) return std::string("account file unreadable");
    if (!*record) return std::string("no account file");
    const auto token = read_session_token(store);
    if (!token || !*token) return std::string("the file names an entry without its token");
    if (**token == kOldToken && (*record)->email == "eski@example.com") return std::string("old");
    if (**token == kNewToken && (*record)->email == "yeni@example.com") return std::string("new");
    return "mixed: " + (*record)->email;
  });
}

// Runs store_session in a child with `faults` set up first; answers the child's exit status.
template <class Faults>
int store_in_child(const std::string& profile, Faults faults) {
  const pid_t child = ::fork();
  if (child == 0) {
    SettingsStore store = open_store(profile);
    const std::atomic<std::uint64_t> epoch{0};
    const SessionGrant grant{kNewToken, "yeni@example.com", 99'999'999'999};
    FaultyFileSystem faulty;
    faults(faulty);
    const auto stored = store_session(store, grant, epoch, 0);
    _exit(stored ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SessionStorageCrash, EveryCrashOrFailureLeavesTheFileAndTheKeyringInAgreement) {
  fakes::TempDir profile;
  ASSERT_EQ(prepare(profile.path()), "ready");
  ASSERT_EQ(store_in_child(profile.path(), [](FaultyFileSystem&) {}), 0);
  EXPECT_EQ(next_start(profile.path()), "new");

  std::size_t points = 0;
  for (std::size_t point = 1;; ++point) {
    ASSERT_EQ(prepare(profile.path()), "ready");
    const int crashed =
        store_in_child(profile.path(), [point](FaultyFileSystem& faulty) { faulty.crash_after(point); });
    const std::string found = next_start(profile.path());
    EXPECT_TRUE(found == "old" || found == "new") << "crash after call " << point << ": " << found;
    if (crashed != FaultyFileSystem::kCrashStatus) {
      EXPECT_EQ(crashed, 0);
      EXPECT_EQ(found, "new");
      break;
    }
    ASSERT_EQ(prepare(profile.path()), "ready");
    const int failed = store_in_child(profile.path(), [point](FaultyFileSystem& faulty) { faulty.fail_at(point); });
    const std::string after_failure = next_start(profile.path());
    EXPECT_EQ(after_failure, failed == 0 ? "new" : "old") << "failure of call " << point;
    ++points;
  }
  EXPECT_GT(points, 10u);
  std::cout << "[ crash points ] " << points << " crashes and as many failures, the file and the keyring agreed\n";

  // No file of the profile holds a token.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(profile.path())) {
    if (!entry.is_regular_file()) continue;
    const std::string bytes = fakes::read_file(entry.path().string()).value_or("");
    EXPECT_EQ(bytes.find(std::string(build::kSessionTokenPrefix)), std::string::npos) << entry.path();
  }
}

}  // namespace
}  // namespace penwise
