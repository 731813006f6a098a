// Checking, downloading and installing signed updates against a fake channel on 127.0.0.1: the
// release manifest, the signature over version, platform and package, the channel's origin, the
// byte caps, the one check at a time, the automatic rounds and the installation beside the
// executable.

#include "base/runtime.h"
#include "shell/updater.h"
#include "tests/fakes/fake_update_channel.h"
#include "tests/fakes/faulty_file_system.h"
#include "tests/fakes/temp_dir.h"
#include "updates/updates.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace penwise {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using testing::FakeUpdateChannel;
using testing::Release;
using testing::ScriptedReply;

// Drives whole update rounds over TLS against a local channel and compares the resulting state,
// the status events, the requests the channel saw and the files on disk. A test publishes a
// release, builds a backend with make, runs one round through check and reads the outcome back
// from the state that copies of the backend share. Installing is a separate step that takes the
// kept download, so a round alone leaves the executable as it was. The last two tests need no
// channel: they ask the updater directly about version order and about the limits on versions and
// keys.
constexpr std::string_view kUnverified = "İmzalı Penwise güncellemesi doğrulanamadı.";
// Compared byte for byte with the kept download and with the installed executable, so one changed
// or missing byte shows.
const std::string kPackage = "#!/bin/sh\necho 'Penwise 0.7.0'\n";

// A round as a future can hold it: Result has no empty state.
base::Task<std::optional<Result<json::value>>> round_of(UpdateBackend updates) {
  // The backend is taken by value, so the coroutine owns its copy for as long as the round is
  // suspended.
  auto round = check_for_updates(std::move(updates));
  co_return co_await std::move(round);
}

// Gives each test its own channel, directory and runtime. The event list belongs to the fixture
// rather than to a backend, so it collects the statuses of every backend a test makes.
class UpdateCheckTest : public ::testing::Test {
 protected:
  // Rewrites the executable before building the backend, so a loop that calls this per row starts
  // each row from the same program. The running version is 0.6.9, which the versions in the tests
  // are chosen around.
  UpdateBackend make(UpdateTimings timings = {}) {
    fakes::write_file(executable(), "the running program", 0755);
    UpdateServices services;
    services.executable = executable();
    services.ca_file = authority.ca_file();
    services.timings = timings;
    return new_update_backend(
        channel.updater_config(), "0.6.9", dir.path(),
        [this](const json::value& state) {
          std::lock_guard lock(mutex);
          events.push_back(json::value_to<std::string>(state.at("status")));
        },
        std::move(services));
  }

  std::string executable() const { return dir.path("penwise"); }

  // Blocks until the round has ended. A release that is turned down still counts as a successful
  // answer here; the refusal is found in the status and message of the returned state.
  UpdateState check(const UpdateBackend& updates) {
    const auto answer = runtime.spawn_future(round_of(updates)).get();
    EXPECT_TRUE(*answer) << answer->error();
    return state_of(updates);
  }

  static UpdateState state_of(const UpdateBackend& updates) { return update_snapshot(updates).value(); }

  std::vector<std::string> statuses() {
    std::lock_guard lock(mutex);
    return events;
  }

  // The channel records requests for the whole test, so this spans every round and every backend
  // so far, in the order of arrival.
  std::vector<std::string> targets() {
    std::vector<std::string> out;
    for (const auto& request : channel.peer().requests()) out.push_back(request.target);
    return out;
  }

  // A release that passes every check as it stands. Tests change one field of it, so that a
  // refusal can be traced to that field.
  static Release release(std::string version = "0.7.0") {
    Release offered;
    offered.version = std::move(version);
    offered.package = kPackage;
    return offered;
  }

  // Has to stay above the channel, which is built from it: members are initialised in the order
  // they are declared.
  testing::TestAuthority authority;
  FakeUpdateChannel channel{authority};
  fakes::TempDir dir;
  base::Runtime runtime;
  std::mutex mutex;
  std::vector<std::string> events;
};

TEST_F(UpdateCheckTest, ANewerSignedReleaseIsDownloadedVerifiedAndKept) {
  channel.publish(release());
  const auto updates = make();
  const UpdateState state = check(updates);
  EXPECT_EQ(state.status, "downloaded");
  EXPECT_EQ(state.message, "Penwise 0.7.0 indirildi. Kaydet ve yeniden başlat ile kurabilirsin.");
  EXPECT_TRUE(state.can_install);
  EXPECT_TRUE(state.can_check);
  EXPECT_EQ(statuses(), (std::vector<std::string>{"checking", "downloading", "downloaded"}));

  const auto requests = channel.peer().requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/penwise/latest.json");
  EXPECT_EQ(requests[0].header("accept"), std::vector<std::string>{"application/json"});
  EXPECT_EQ(requests[1].target, "/packages/penwise-0.7.0");
  EXPECT_EQ(requests[1].header("accept"), std::vector<std::string>{"application/octet-stream"});
  for (const auto& request : requests) EXPECT_EQ(request.header("accept-encoding"), std::vector<std::string>{"identity"});

  // Copies the kept download out within one statement, so the lock is released again before the
  // next round needs it.
  const auto kept = updates.state->lock().value()->downloaded;
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept->package, kPackage);
  EXPECT_EQ(kept->update.version, "0.7.0");

  // The second round answers from the kept download. The request count stays at 2, one for the
  // manifest and one for the package.
  EXPECT_EQ(check(updates).status, "downloaded");
  EXPECT_EQ(channel.peer().requests().size(), 2u) << "nothing is looked for while an update waits";
  EXPECT_EQ(fakes::read_file(executable()), "the running program");
}

TEST_F(UpdateCheckTest, NoNewerReleaseLeavesTheServiceIdle) {
  Release other_platform = release();
  // This release is still 0.7.0 and so newer than 0.6.9; it is the missing entry for the running
  // platform that makes the round end idle.
  other_platform.platform = "linux-riscv64";
  // The third row depends on pre-release order: 0.6.9-beta.1 ranks below 0.6.9, so a program
  // already at 0.6.9 is not offered it.
  const std::vector<std::pair<std::string, Release>> cases = {
      {"same version", release("0.6.9")},
      {"older version", release("0.6.8")},
      {"pre-release of the same version", release("0.6.9-beta.1")},
      {"no package for this platform", other_platform},
  };
  for (const auto& [name, offered] : cases) {
    channel.publish(offered);
    const auto updates = make();
    const UpdateState state = check(updates);
    EXPECT_EQ(state.status, "idle") << name;
    EXPECT_EQ(state.message, "Yeni sürüm bulunamadı.") << name;
    EXPECT_FALSE(state.can_install) << name;
  }
  for (const auto& target : targets()) EXPECT_EQ(target, "/penwise/latest.json") << "no package is fetched";
}

TEST_F(UpdateCheckTest, EveryFlawOfTheReleaseEndsInTheErrorStateWithNothingKept) {
  // Has a certificate from the same authority and serves the genuine package, so the different
  // port is the one thing that can cause the refusal.
  testing::FakePeer elsewhere(authority.issue_for_loopback());
  elsewhere.on("GET", "/packages/penwise-0.7.0", ScriptedReply::text(200, kPackage));

  const auto with = [this](auto change) {
    Release offered = release();
    change(offered);
    return offered;
  };
  // Each row carries a single flaw. In the second, the manifest offers 0.7.0 while the signature
  // was made for 0.5.0, which shows that the signature covers the version and not just the bytes.
  // The oversized row declares one byte more than the cap, while the package itself stays small.
  const std::vector<std::pair<std::string, Release>> releases = {
      {"signed by another key", with([](Release& r) { r.foreign_signature = true; })},
      {"an older signed package offered as newer", with([](Release& r) { r.signed_version = "0.5.0"; })},
      {"signed for another platform", with([](Release& r) { r.signed_platform = "linux-aarch64"; })},
      {"package on another port of the same host",
       with([&](Release& r) { r.package_url = elsewhere.url("/packages/penwise-0.7.0"); })},
      {"package over plain http", with([&](Release& r) { r.package_url = "http://127.0.0.1:1/p"; })},
      {"package larger than 256 MiB", with([](Release& r) { r.declared_length = kMaxPackageBytes + 1; })},
      {"package address not found", with([&](Release& r) { r.package_url = channel.package_url("9.9.9"); })},
  };
  for (const auto& [name, offered] : releases) {
    channel.publish(offered);
    // A fresh backend per row starts with no download, so an earlier row cannot influence the
    // result.
    const auto updates = make();
    const UpdateState state = check(updates);
    EXPECT_EQ(state.status, "error") << name;
    EXPECT_EQ(state.message, kUnverified) << name;
    EXPECT_FALSE(state.can_install) << name;
    EXPECT_TRUE(state.can_check) << name;
    EXPECT_FALSE(updates.state->lock().value()->downloaded) << name;
  }
  EXPECT_TRUE(elsewhere.requests().empty()) << "nothing is fetched from another origin";

  const std::string manifest = channel.manifest(release());
  // Padding with spaces keeps the first manifest valid JSON, so its length of 256,001 bytes is
  // what fails. The 500 reply likewise carries a good manifest and is refused for its status.
  const std::vector<std::pair<std::string, ScriptedReply>> manifests = {
      {"256,001 bytes", ScriptedReply::text(200, manifest + std::string(256'001 - manifest.size(), ' '))},
      {"a redirect", [] {
         ScriptedReply reply = ScriptedReply::text(302, "");
         reply.headers = {{"Location", "/penwise/other.json"}};
         return reply;
       }()},
      {"a server error", ScriptedReply::text(500, manifest)},
      {"not JSON", ScriptedReply::text(200, "{\"version\":")},
      {"a key given twice", ScriptedReply::text(200, R"({"version":"0.7.0","version":"0.8.0","platforms":{}})")},
      {"an unknown key", ScriptedReply::text(200, R"({"version":"0.7.0","platforms":{},"notes":""})")},
      {"a two-number version", ScriptedReply::text(200, R"({"version":"0.7","platforms":{}})")},
  };
  for (const auto& [name, reply] : manifests) {
    // Replaces just the manifest reply; the last published release stays behind it.
    channel.peer().on("GET", "/penwise/latest.json", reply);
    const auto updates = make();
    EXPECT_EQ(check(updates).status, "error") << name;
    EXPECT_EQ(state_of(updates).message, kUnverified) << name;
  }
  for (const auto& target : targets()) EXPECT_NE(target, "/penwise/other.json") << "redirects are not followed";
  EXPECT_EQ(fakes::read_file(executable()), "the running program");
}

TEST_F(UpdateCheckTest, OneCheckAtATime) {
  Release offered = release();
  channel.publish(offered);
  ScriptedReply slow = ScriptedReply::text(200, channel.manifest(offered));
  slow.delay = 400ms;
  // Takes the place of the reply that publish set up. The content is the same, but the 400 ms
  // delay holds the first round in its checking phase.
  channel.peer().on("GET", "/penwise/latest.json", slow);
  const auto updates = make();
  auto first = runtime.spawn_future(round_of(updates));
  // Without this wait the second round could start before the first and become the one that
  // fetches.
  ASSERT_TRUE(channel.peer().wait_for_requests(1, 5s));
  const auto second = runtime.spawn_future(round_of(updates)).get();
  // The second caller is answered at once with the state of the round in progress, not with an
  // error. The total of two requests below shows that it fetched nothing itself.
  EXPECT_EQ(json::value_to<std::string>(second->value().at("status")), "checking");
  EXPECT_EQ(json::value_to<std::string>(first.get()->value().at("status")), "downloaded");
  EXPECT_EQ(channel.peer().requests().size(), 2u);
}

TEST_F(UpdateCheckTest, AutomaticRoundsCheckOnlyWhileAutomaticChecksAreOn) {
  // The offered version equals the running one, so a round costs exactly one request and no
  // download stops later rounds. Counting requests therefore counts rounds.
  channel.publish(release("0.6.9"));
  UpdateTimings timings;
  timings.first_check = 0ms;
  timings.interval = 50ms;
  const auto updates = std::make_shared<UpdateBackend>(make(timings));
  runtime.spawn(run_automatic_updates(updates));
  ASSERT_TRUE(channel.peer().wait_for_requests(3, 10s)) << "a round after every interval";

  ASSERT_TRUE(set_automatic_updates(*updates, false));
  // A round that had already begun may still end.
  const auto settled = channel.peer().requests().size() + 1;
  // With N requests counted, settled is N + 1 and this waits for request N + 2. The 500 ms would
  // hold ten intervals of 50 ms, so rounds that kept going would be noticed.
  EXPECT_FALSE(channel.peer().wait_for_requests(settled + 1, 500ms));
}

TEST_F(UpdateCheckTest, InstallVerifiesAgainAndReplacesTheExecutableBesideItself) {
  channel.publish(release());
  const auto updates = make();
  ASSERT_EQ(check(updates).status, "downloaded");
  // Copied out of the state because install_update works on the download it is given. The altered
  // copies below leave this one intact.
  const DownloadedUpdate kept = *updates.state->lock().value()->downloaded;

  DownloadedUpdate tampered = kept;
  // Points the copy at a new string; the package is shared and const, so the kept bytes do not
  // change.
  tampered.package = std::make_shared<const std::string>(kPackage + "rm -rf ~\n");
  EXPECT_EQ(install_update(updates, tampered).error(), kUnverified);
  DownloadedUpdate relabelled = kept;
  // Here the bytes are genuine and just the version is raised. It is refused because the signature
  // ties the package to 0.7.0.
  relabelled.update.version = "0.8.0";
  EXPECT_EQ(install_update(updates, relabelled).error(), kUnverified);
  EXPECT_EQ(fakes::read_file(executable()), "the running program");

  ASSERT_TRUE(install_update(updates, kept));
  EXPECT_EQ(fakes::read_file(executable()), kPackage);
  // The replacement has the mode of the program it replaced, so it can still be started.
  EXPECT_EQ(fakes::permissions_of(executable()), 0755u);
  EXPECT_EQ(dir.names(), (std::set<std::string>{"penwise"})) << "no temporary file is left";
}

TEST_F(UpdateCheckTest, AnUnwritableLocationLeavesTheProgramUntouched) {
  // Directory permissions do not bind root, so the install below would succeed.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  channel.publish(release());
  const auto updates = make();
  ASSERT_EQ(check(updates).status, "downloaded");
  const DownloadedUpdate kept = *updates.state->lock().value()->downloaded;
  // Takes away the right to create or rename entries in the directory, while the executable itself
  // stays writable by its owner. An install that wrote straight into the old file would succeed
  // here, so the refusal shows that it needs a new file beside it.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0500), 0);
  const auto installed = install_update(updates, kept);
  ::chmod(dir.path().c_str(), 0700);
  EXPECT_EQ(installed.error(), kUnverified);
  EXPECT_EQ(fakes::read_file(executable()), "the running program");
  EXPECT_EQ(fakes::permissions_of(executable()), 0755u);
  EXPECT_EQ(dir.names(), (std::set<std::string>{"penwise"}));
}

// First counts the file system calls of a successful install, then repeats the install once per
// call with that call failing. This covers every point at which the sequence can break off.
TEST_F(UpdateCheckTest, AFailingFileSystemNeverLeavesAPartlyWrittenProgram) {
  channel.publish(release());
  const auto updates = make();
  ASSERT_EQ(check(updates).status, "downloaded");
  const DownloadedUpdate kept = *updates.state->lock().value()->downloaded;
  std::size_t calls = 0;
  {
    // The fake acts for as long as it lives. Its own scope keeps the fixture's reads and writes
    // outside the counted calls.
    fakes::FaultyFileSystem counting;
    ASSERT_TRUE(install_update(updates, kept));
    calls = counting.trace().size();
  }
  ASSERT_GT(calls, 0u);
  for (std::size_t n = 1; n <= calls; ++n) {
    // Puts the old program back, since the previous pass may have replaced it.
    fakes::write_file(executable(), "the running program", 0755);
    bool installed = false;
    {
      fakes::FaultyFileSystem faulty;
      faulty.fail_at(n, EACCES);
      installed = install_update(updates, kept).ok();
    }
    const auto bytes = fakes::read_file(executable());
    // Old or new are both acceptable, but nothing in between. The two conditions below tie success
    // to the new bytes. A reported failure with the new bytes in place is allowed, as a call can
    // still fail after the replacement.
    EXPECT_TRUE(bytes == "the running program" || bytes == kPackage) << "call " << n;
    if (installed) {
      EXPECT_EQ(bytes, kPackage) << "call " << n;
    }
    if (bytes == "the running program") {
      EXPECT_FALSE(installed) << "call " << n;
    }
  }
}

TEST(UpdateVersions, NewerByPrecedence) {
  // Numbers compare as numbers, so 0.6.10 is above 0.6.9 and rc.2 is below rc.10. A pre-release
  // ranks below its release, a word above a number, and a longer pre-release above its own prefix.
  // The last rows are malformed or unsupported, such as a leading zero, build metadata or a number
  // too big for 64 bits, and give false instead of an error.
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {"0.7.0", "0.6.9", true},         {"0.6.10", "0.6.9", true},       {"1.0.0", "0.99.99", true},
      {"0.6.9", "0.6.9", false},        {"0.6.8", "0.6.9", false},       {"0.7.0-beta", "0.6.9", true},
      {"0.6.9", "0.6.9-rc.1", true},    {"0.6.9-rc.1", "0.6.9", false},  {"0.6.9-rc.2", "0.6.9-rc.10", false},
      {"0.6.9-rc.a", "0.6.9-rc.1", true}, {"0.6.9-rc.1.1", "0.6.9-rc.1", true},
      {"0.7", "0.6.9", false},          {"00.7.0", "0.6.9", false},      {"0.7.0-", "0.6.9", false},
      {"0.7.0-a..b", "0.6.9", false},   {"0.7.0-01", "0.6.9", false},    {"0.7.0+build", "0.6.9", false},
      {"v0.7.0", "0.6.9", false},       {"99999999999999999999.0.0", "0.6.9", false},
  };
  for (const auto& [candidate, running, newer] : cases) {
    EXPECT_EQ(shell::is_newer_version(candidate, running), newer) << candidate << " over " << running;
  }
}

TEST(UpdateVersions, AVersionTooLongForItsSentenceIsRefused) {
  testing::ReleaseKey key;
  const auto updater = shell::Updater::create(key.public_key());
  ASSERT_TRUE(updater);
  // Six characters and 58 more make 64, the longest version accepted. The manifest after it adds
  // one letter, and 65 is refused.
  const std::string version = "0.7.0-" + std::string(58, 'a');
  const auto manifest = json::parse(R"({"version":")" + version + R"(","platforms":{}})");
  // The empty platform list offers nothing to download, yet the result counts as success: the
  // manifest itself was accepted.
  EXPECT_TRUE(updater->update_for(manifest, "0.6.9", "linux-x86_64"));
  const auto longer = json::parse(R"({"version":")" + version + R"(a","platforms":{}})");
  EXPECT_FALSE(updater->update_for(longer, "0.6.9", "linux-x86_64"));
  // A key that lost its first four characters is refused when the updater is created, before any
  // manifest is read.
  EXPECT_FALSE(shell::Updater::create(key.public_key().substr(4)));
  EXPECT_FALSE(shell::Updater::create(""));
}

}  // namespace
}  // namespace penwise
