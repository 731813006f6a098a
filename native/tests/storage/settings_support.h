#pragma once

// A settings store over a scratch profile directory, an in-memory keyring and a clock the test sets.

#include "app/build_config.h"
#include "storage/settings.h"
#include "tests/fakes/memory_credential_store.h"
#include "tests/fakes/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

namespace penwise::testing {

inline constexpr std::string_view kTestServiceBase = "https://service.test.invalid";
inline constexpr std::int64_t kNow = 1'800'000'000;

// A session token of the maker's form; `fill` tells two apart.
inline std::string session_token(char fill = 'a') {
  return std::string(build::kSessionTokenPrefix) + std::string(42, fill) + "_";
}

inline std::string new_session_ref() { return "penwise-session-" + new_credential_ref().substr(5); }

inline std::string account_text(std::string_view email, std::int64_t expires_at, std::string_view reference) {
  return json::write_record(Account{std::string(email), expires_at, std::string(reference)});
}

class SettingsFixture : public ::testing::Test {
 public:
  SettingsFixture() { reopen(); }

  // A fresh store on the same directory, as after a restart of the program.
  void reopen() {
    store_.reset();
    SettingsStoreOptions options;
    options.service_base_address = std::string(kTestServiceBase);
    options.now = [this] { return now_; };
    auto opened = open_settings_store(directory(), keyring_, std::move(options));
    if (!opened) throw std::runtime_error(opened.error());
    store_ = std::make_unique<SettingsStore>(std::move(opened).value());
  }

  std::string directory() const { return dir_.path("profile"); }
  std::string file(std::string_view name) const { return directory() + "/" + std::string(name); }
  std::string settings_file() const { return file("settings.json"); }
  std::string previous_file() const { return file("settings.json.previous"); }
  std::string account_file() const { return file("morvane-account.json"); }

  SettingsStore& store() { return *store_; }

  // Saves `settings` through the store, as every change does.
  Result<SettingsView> save(const StoredSettings& settings) {
    auto snapshot = load_settings_snapshot(store());
    if (!snapshot) return snapshot.failure();
    return commit_settings(store(), settings, std::move(snapshot).value());
  }

  fakes::TempDir dir_;
  std::shared_ptr<fakes::MemoryCredentialStore> keyring_ = std::make_shared<fakes::MemoryCredentialStore>();
  std::int64_t now_ = kNow;
  std::unique_ptr<SettingsStore> store_;
};

}  // namespace penwise::testing
