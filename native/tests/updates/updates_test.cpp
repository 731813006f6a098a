// The update state: which channel configurations are accepted, the preference file, the state
// record and its event, the inline commands and the install hooks of the close protocol.

#include "app/app_context.h"
#include "base/runtime.h"
#include "tests/fakes/temp_dir.h"
#include "updates/updates.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <vector>

namespace penwise {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

// Exercises the update state without any network: the choice of channel, the preference file, the
// snapshot and the hooks that begin, take and abort an install. The tests start from this accepted
// configuration and change what they need. A backend reads its preference file once, when it is
// made, and then keeps its state behind a lock that its copies share. Changes made through the
// update functions send an event to the fixture, while changes written straight into the locked
// state send none, and several tests count on that difference.
json::object signed_channel() {
  return json::parse(R"({"endpoints":["https://updates.example/penwise/latest.json"],"pubkey":"RWQ=",)"
                     R"("requireSignedVersion":true})")
      .as_object();
}

TEST(UpdateChannel, AcceptanceTable) {
  // Sets one key of an otherwise accepted configuration, adding it if it is absent, so each row
  // below differs from a working channel in a single point.
  const auto with = [](std::string_view key, json::value value) {
    json::object config = signed_channel();
    config[key] = std::move(value);
    return config;
  };
  const auto endpoint = [&](std::string_view address) { return with("endpoints", json::array{json::value(address)}); };

  EXPECT_EQ(accept_update_channel(signed_channel())->href(), "https://updates.example/penwise/latest.json");
  // Naming a dangerous option is allowed as long as it is false; the table below refuses the same
  // key with true.
  EXPECT_TRUE(accept_update_channel(with("dangerousAcceptInvalidCerts", false)));
  // The key only has to be text that is not blank at this stage. Whether it is a usable key is not
  // decided here.
  EXPECT_TRUE(accept_update_channel(with("pubkey", " k ")));

  json::object missing_key = signed_channel();
  // Erased by hand because the helper can set a key but not remove one.
  missing_key.erase("pubkey");
  // The first row is the configuration the program is built with, which therefore has no update
  // channel. The flag rows need a real boolean, so the text "true" does not pass, and a bare
  // question mark counts as a query even with nothing after it.
  const std::vector<std::pair<std::string, json::object>> refused = {
      {"the shipped configuration", build_app_context().plugins.at("updater").as_object()},
      {"no section", json::object{}},
      {"no key", missing_key},
      {"signatures not required", with("requireSignedVersion", false)},
      {"signature flag as text", with("requireSignedVersion", "true")},
      {"empty key", with("pubkey", "")},
      {"blank key", with("pubkey", " \t\n")},
      {"key not text", with("pubkey", 1)},
      {"insecure transport", with("dangerousInsecureTransportProtocol", true)},
      {"invalid certificates", with("dangerousAcceptInvalidCerts", true)},
      {"invalid host names", with("dangerousAcceptInvalidHostnames", true)},
      {"no endpoint", with("endpoints", json::array{})},
      {"two endpoints", with("endpoints", json::array{"https://a.example/x", "https://b.example/x"})},
      {"endpoints not a list", with("endpoints", "https://a.example/x")},
      {"endpoint not text", with("endpoints", json::array{1})},
      {"http", endpoint("http://updates.example/latest.json")},
      {"query", endpoint("https://updates.example/latest.json?channel=stable")},
      {"empty query", endpoint("https://updates.example/latest.json?")},
      {"placeholder", endpoint("https://updates.example/{{target}}/latest.json")},
      {"fragment", endpoint("https://updates.example/latest.json#x")},
      {"user", endpoint("https://user@updates.example/latest.json")},
      {"relative", endpoint("/latest.json")},
  };
  for (const auto& [name, config] : refused) EXPECT_FALSE(accept_update_channel(config)) << name;
}

class UpdateBackendTest : public ::testing::Test {
 protected:
  // Every backend of a test uses the same directory, so making a second one acts as a restart of
  // the program. The callback holds a pointer to the fixture and must not be called after the
  // fixture is gone.
  UpdateBackend make(json::object config = signed_channel()) {
    return new_update_backend(config, "0.6.9", dir.path(), [this](const json::value& state) {
      std::lock_guard lock(mutex);
      events.push_back(state);
    });
  }

  // Returns a copy, so a test can compare events without holding the mutex.
  std::vector<json::value> emitted() {
    std::lock_guard lock(mutex);
    return events;
  }

  std::string preference_path() const { return dir.path("update-preference.json"); }

  static UpdateState state_of(const UpdateBackend& updates) { return update_snapshot(updates).value(); }

  // Leaves the state as a finished round would, without a server. It writes the fields directly
  // and so sends no event. The signature is a dummy, which is enough because the hooks tested here
  // do not verify it.
  static void give_download(const UpdateBackend& updates) {
    auto locked = updates.state->lock();
    (*locked)->downloaded =
        DownloadedUpdate{.update = {.version = "0.7.0",
                                    .download_url = "https://updates.example/penwise-0.7.0",
                                    .signature = "sig"},
                         .package = std::make_shared<const std::string>(3, '\x07')};
    (*locked)->status = update_status::kDownloaded;
  }

  // Lets an exception unwind through a held lock. From then on the lock answers with an error, as
  // the state may have been left half changed. The exception is caught here so that the test can
  // go on.
  static void break_lock(const UpdateBackend& updates) {
    try {
      auto held = updates.state->lock();
      throw std::runtime_error("holder fails");
    } catch (const std::runtime_error&) {
    }
  }

  fakes::TempDir dir;
  std::mutex mutex;
  std::vector<json::value> events;
};

TEST_F(UpdateBackendTest, WithoutAChannelTheStateIsUnconfiguredAndNothingIsWritten) {
  // The stored preference says yes, yet the state must report automatic as false: without a
  // channel there is nothing to check.
  fakes::write_file(preference_path(), R"({"automatic":true})", 0600);
  const auto updates = make(json::object{});
  const UpdateState expected{.version = "0.6.9",
                             .status = "unconfigured",
                             .automatic = false,
                             .message = "Bu paket için imzalı güncelleme kanalı yapılandırılmadı.",
                             .can_check = false,
                             .can_install = false};
  EXPECT_EQ(state_of(updates), expected);
  // Fixes the exact text of the record, including the order of its keys and their camel case
  // names.
  EXPECT_EQ(json::serialize(expected.to_json()),
            R"({"version":"0.6.9","status":"unconfigured","automatic":false,"message":"Bu paket için imzalı )"
            R"(güncelleme kanalı yapılandırılmadı.","canCheck":false,"canInstall":false})");

  // Switching is answered with the unchanged state and not with an error. The file keeps its old
  // content and no event is sent.
  EXPECT_EQ(set_automatic_updates(updates, false).value(), json::value(expected.to_json()));
  EXPECT_EQ(fakes::read_file(preference_path()), R"({"automatic":true})");
  EXPECT_TRUE(emitted().empty());

  base::Runtime runtime;
  auto finished = runtime.spawn_future(run_automatic_updates(std::make_shared<UpdateBackend>(updates)));
  // The automatic task has to return by itself when there is no channel, rather than wait for a
  // next round.
  EXPECT_EQ(finished.wait_for(2s), std::future_status::ready);
}

TEST_F(UpdateBackendTest, WithoutAFileAutomaticChecksAreOnAndSwitchingOffWritesTheOneKey) {
  const auto updates = make();
  UpdateState state = state_of(updates);
  EXPECT_EQ(state.status, "idle");
  EXPECT_EQ(state.message, "Güncellemeleri denetleyebilirsin.");
  EXPECT_TRUE(state.automatic);
  EXPECT_TRUE(state.can_check);
  EXPECT_FALSE(state.can_install);

  const auto answer = set_automatic_updates(updates, false);
  ASSERT_TRUE(answer) << answer.error();
  // Changes the one expected field in the earlier snapshot, so the comparison also proves that
  // status, message and the two flags stayed as they were.
  state.automatic = false;
  EXPECT_EQ(answer.value(), json::value(state.to_json()));
  EXPECT_EQ(fakes::read_file(preference_path()), R"({"automatic":false})");
  EXPECT_EQ(fakes::permissions_of(preference_path()), 0600u);
  // A leftover temporary file from the write would show up in this list.
  EXPECT_EQ(dir.names(), (std::set<std::string>{"update-preference.json"}));
  EXPECT_EQ(emitted(), std::vector<json::value>{json::value(state.to_json())});

  ASSERT_TRUE(set_automatic_updates(updates, true));
  EXPECT_EQ(fakes::read_file(preference_path()), R"({"automatic":true})");
  // A new backend on the same directory stands for the next start and has to find what was just
  // written.
  EXPECT_TRUE(make().state->lock().value()->automatic) << "read again at the next start";
}

TEST_F(UpdateBackendTest, AStoredPreferenceIsReadOnceAtStart) {
  // Extra whitespace is accepted inside and around the object; the refused files of the next test
  // differ in content or size.
  fakes::write_file(preference_path(), " {\"automatic\" : false}\n", 0600);
  const auto updates = make();
  EXPECT_EQ(state_of(updates).status, "idle");
  EXPECT_FALSE(state_of(updates).automatic);
}

// A preference that cannot be understood must not turn into a yes, and the file is left for its
// owner. The backend therefore starts in the error state, with checks off, and refuses to save
// over it.
TEST_F(UpdateBackendTest, AnUnreadablePreferenceKeepsChecksOffAndIsNeverOverwritten) {
  // Reading is strict: one boolean key and nothing else. The last row is valid JSON, 18 bytes
  // followed by 2,048 spaces, and fails for its size of 2,066 bytes.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"second key", R"({"automatic":true,"channel":"beta"})"},
      {"duplicate key", R"({"automatic":true,"automatic":false})"},
      {"not a boolean", R"({"automatic":1})"},
      {"no key", R"({})"},
      {"not an object", R"([true])"},
      {"not JSON", R"({"automatic":tru})"},
      {"trailing bytes", R"({"automatic":true}x)"},
      {"too large", R"({"automatic":true})" + std::string(2'048, ' ')},
  };
  for (const auto& [name, bytes] : files) {
    fakes::write_file(preference_path(), bytes, 0600);
    const auto updates = make();
    const UpdateState state = state_of(updates);
    EXPECT_EQ(state.status, "error") << name;
    EXPECT_EQ(state.message, "Güncelleme tercihi okunamadı. Otomatik denetim kapalı.") << name;
    EXPECT_FALSE(state.automatic) << name;
    // Even a valid new choice is refused, since saving it would destroy the unreadable file.
    EXPECT_EQ(set_automatic_updates(updates, true).error(), kPreferenceNotSaved) << name;
    EXPECT_EQ(fakes::read_file(preference_path()), bytes) << name;
  }
  // Neither the error found at the start nor the refused saves send an event.
  EXPECT_TRUE(emitted().empty());

  // The target holds a valid preference, so it is the symbolic link alone that makes the file
  // unacceptable.
  const std::string target = dir.path("elsewhere.json");
  fakes::write_file(target, R"({"automatic":true})", 0600);
  // The last file of the loop is still there, and a link cannot be created over an existing name.
  std::filesystem::remove(preference_path());
  std::filesystem::create_symlink(target, preference_path());
  const auto linked = make();
  EXPECT_EQ(state_of(linked).status, "error");
  EXPECT_EQ(set_automatic_updates(linked, false).error(), kPreferenceNotSaved);
  // The link itself must survive too: a save that renamed a new file over it would leave the
  // target intact but fail here.
  EXPECT_TRUE(std::filesystem::is_symlink(preference_path()));
  EXPECT_EQ(fakes::read_file(target), R"({"automatic":true})");
}

TEST_F(UpdateBackendTest, APreferenceThatCannotBeWrittenIsReported) {
  // The directory does not exist. Reading finds no file, which means the default of automatic
  // checks, while writing has nowhere to go.
  const auto updates = new_update_backend(signed_channel(), "0.6.9", dir.path("missing"), {});
  EXPECT_TRUE(state_of(updates).automatic);
  EXPECT_EQ(set_automatic_updates(updates, false).error(), kPreferenceNotSaved);
  // The state in memory changes only if the file could be written, so the two do not drift apart.
  EXPECT_TRUE(state_of(updates).automatic);
}

TEST_F(UpdateBackendTest, GetUpdateStateAnswersTheSnapshot) {
  const auto updates = make();
  EXPECT_EQ(get_update_state(updates).value(), json::value(state_of(updates).to_json()));
}

TEST_F(UpdateBackendTest, NothingCanBeCheckedOrInstalledWhileBusy) {
  const auto updates = make();
  give_download(updates);
  EXPECT_TRUE(state_of(updates).can_install);
  // A download is present throughout, so the busy status alone is what withdraws both permissions.
  for (const auto status : {update_status::kChecking, update_status::kDownloading, update_status::kInstalling}) {
    ASSERT_TRUE(set_update_status(updates, status, "…"));
    EXPECT_FALSE(state_of(updates).can_check) << status;
    EXPECT_FALSE(state_of(updates).can_install) << status;
  }
  ASSERT_TRUE(set_update_status(updates, update_status::kError, "x"));
  EXPECT_TRUE(state_of(updates).can_check);
  // The error status is not busy, and the kept download makes installing possible again.
  EXPECT_TRUE(state_of(updates).can_install);
  // Three busy statuses and one error make four events; give_download adds none.
  EXPECT_EQ(emitted().size(), 4u);
}

// The number given to begin_update_install names the close attempt the install belongs to. Taking
// the download or aborting works only with that same number, so a late call from another attempt
// cannot disturb the running one.
TEST_F(UpdateBackendTest, AnInstallIsTiedToItsCloseEpoch) {
  const auto updates = make();
  EXPECT_EQ(begin_update_install(updates, 1).error(), kNoUpdateToInstall);
  give_download(updates);
  for (const auto status : {update_status::kChecking, update_status::kDownloading}) {
    // Written directly into the state to leave the download in place and send no event. A download
    // alone is not enough to begin while a round is busy.
    updates.state->lock().value()->status = status;
    EXPECT_EQ(begin_update_install(updates, 1).error(), kNoUpdateToInstall) << status;
  }
  updates.state->lock().value()->status = update_status::kDownloaded;

  ASSERT_TRUE(begin_update_install(updates, 2));
  EXPECT_EQ(state_of(updates).status, "installing");
  EXPECT_EQ(state_of(updates).message, "Belgeler kaydediliyor ve güncelleme kuruluma hazırlanıyor.");
  EXPECT_EQ(emitted().back(), json::value(state_of(updates).to_json()));
  // A second attempt cannot take over an install that has begun, whatever its number.
  EXPECT_EQ(begin_update_install(updates, 3).error(), kNoUpdateToInstall);
  EXPECT_EQ(set_automatic_updates(updates, false).error(), kPreferenceNotSaved);
  // The refused switch must not have created the file either; reading a missing file gives an
  // empty result.
  EXPECT_FALSE(fakes::read_file(preference_path()));

  EXPECT_FALSE(take_update_for_install(updates, 3));
  const auto taken = take_update_for_install(updates, 2);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->update.version, "0.7.0");
  // Compares pointers, not bytes: the package is shared with the state instead of being copied,
  // and the state keeps it.
  EXPECT_EQ(taken->package, updates.state->lock().value()->downloaded->package);

  const auto before = emitted().size();
  // With the wrong number the abort has no effect: the status stays and no event goes out.
  abort_update_install(updates, 3);
  EXPECT_EQ(state_of(updates).status, "installing");
  EXPECT_EQ(emitted().size(), before);
  abort_update_install(updates, 2);
  const UpdateState after = state_of(updates);
  EXPECT_EQ(after.status, "error");
  EXPECT_EQ(after.message, "Güncelleme kurulamadı. Belgen açık kaldı.");
  EXPECT_TRUE(after.can_install) << "the download is kept for another try";
  EXPECT_EQ(emitted().back(), json::value(after.to_json()));
  // The abort ended attempt 2, so its number no longer yields the download. A new attempt with
  // number 4 can begin straight from the error state.
  EXPECT_FALSE(take_update_for_install(updates, 2));
  EXPECT_TRUE(begin_update_install(updates, 4));
}

TEST_F(UpdateBackendTest, ABrokenUpdateLockAnswersItsSentencesAndSendsNothing) {
  const auto updates = make();
  // Has to come before break_lock, because it needs the lock itself. With a download in place, the
  // refusals below cannot be put down to having nothing to install.
  give_download(updates);
  break_lock(updates);
  EXPECT_EQ(update_snapshot(updates).error(), kUpdateUnverified);
  EXPECT_EQ(get_update_state(updates).error(), kUpdateUnverified);
  EXPECT_EQ(set_update_status(updates, update_status::kIdle, "x").error(), kUpdateUnverified);
  // Each function keeps to its own sentence: the preference reports that it was not saved, the
  // others that the update could not be verified.
  EXPECT_EQ(set_automatic_updates(updates, false).error(), kPreferenceNotSaved);
  EXPECT_EQ(begin_update_install(updates, 1).error(), kUpdateUnverified);
  EXPECT_FALSE(take_update_for_install(updates, 1));
  // Returns nothing to test, so the point is that it comes back without throwing and, as the next
  // line shows, sends no event.
  abort_update_install(updates, 1);
  EXPECT_TRUE(emitted().empty());
  // The broken lock stops the switch before anything reaches the disk.
  EXPECT_FALSE(fakes::read_file(preference_path()));
}

}  // namespace
}  // namespace penwise
