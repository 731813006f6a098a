/*
 * Gives the updater a scratch program to replace and a local channel to fetch from. Once the world
 * is made and its backend registered with the app, a test command publishes a release, sound or
 * flawed in one way, and answers with the package text for the test to compare.
 */
#include "worlds/updates.h"

#include "app/window_guard.h"
#include "tests/fakes/fake_update_channel.h"
#include "tests/fakes/temp_dir.h"
#include "updates/updates.h"

namespace penwise::e2e {

struct UpdateWorld::Impl {
  std::string directory;
  // Declared before the channel and the second peer, which are both built from it.
  testing::TestAuthority authority;
  testing::FakeUpdateChannel channel{authority};
  testing::FakePeer elsewhere{authority.issue_for_loopback()};

  std::string installed() const { return directory + "/penwise"; }

  // The script prints its own path and then each argument on a separate line; the directory sits
  // in single quotes there, so its path must contain none.
  std::string package() const {
    // Written aside and renamed, so that the mark is whole once it is there.
    return "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + directory + "/restarted.part' && mv '" + directory +
           "/restarted.part' '" + directory + "/restarted'\n";
  }
};

UpdateWorld::UpdateWorld(std::string directory) : impl_(std::make_unique<Impl>()) {
  impl_->directory = std::move(directory);
  fakes::write_file(impl_->installed(), "#!/bin/sh\nexit 3\n", 0755);
}

UpdateWorld::~UpdateWorld() = default;

void UpdateWorld::manage(shell::App& app, const std::string& profile, const std::string& version) {
  UpdateServices services;
  services.executable = impl_->installed();
  services.ca_file = impl_->authority.ca_file();
  app.manage(std::make_shared<UpdateBackend>(new_update_backend(
      impl_->channel.updater_config(), version, profile,
      [&app](const boost::json::value& state) { app.emit_to(kMainWindowLabel, kUpdateStateEvent, state); },
      std::move(services))));
}

bool UpdateWorld::dispatch(shell::Invocation& call) {
  if (call.command != "e2e_update_release") return false;
  const boost::json::value* kind = call.args.if_contains("kind");
  testing::Release release;
  release.version = "0.7.0";
  release.package = impl_->package();
  // Without a text kind nothing is published and the answer is null; an unlisted text publishes
  // the sound release.
  if (kind == nullptr || !kind->is_string()) {
    call.responder.resolve(nullptr);
    return true;
  }
  if (kind->as_string() == "foreign-signature") release.foreign_signature = true;
  if (kind->as_string() == "other-origin") {
    impl_->elsewhere.on("GET", "/packages/penwise-0.7.0", testing::ScriptedReply::text(200, release.package));
    release.package_url = impl_->elsewhere.url("/packages/penwise-0.7.0");
  }
  if (kind->as_string() == "older") release.signed_version = "0.5.0";
  // Only the declared length is one byte over the limit; the package itself stays small.
  if (kind->as_string() == "oversized") release.declared_length = kMaxPackageBytes + 1;
  impl_->channel.publish(release);
  call.responder.resolve(boost::json::value(boost::json::string(release.package)));
  return true;
}

}  // namespace penwise::e2e
