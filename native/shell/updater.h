#pragma once

// The plug-in "updater", our self-update facility on Linux. It carries its configuration entry
// ("endpoints", "pubkey", "requireSignedVersion", ...) for the update service, which decides what
// it accepts, and the path of the running executable as resolved at start: the one file an
// update replaces and the program a restart executes.
//
// A release is described by a manifest:
//   {"version":"0.7.0","platforms":{"linux-x86_64":{"url":"https://…","signature":"…"}}}
// The package is the program's single executable. Its signature is Ed25519, in standard Base64,
// over `signed_release_text` (version, platform and the package's SHA-256 together), so that a
// signed package can be offered only as the version and for the platform it was signed for.

#include "base/result.h"
#include "shell/plugin.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace penwise::shell {

// The platform this build runs on, as manifests name it: "linux-x86_64", "linux-aarch64".
std::string_view running_platform();

// An update a manifest offers for this platform.
struct UpdateDescription {
  std::string version;
  std::string download_url;
  std::string signature;  // standard Base64 of 64 bytes
};

// What the signature of a package covers.
std::string signed_release_text(std::string_view version, std::string_view platform, std::string_view package);

// Whether `candidate` is a newer version than `running` by semantic-version precedence; false
// when either is not a version "MAJOR.MINOR.PATCH" with an optional pre-release.
bool is_newer_version(std::string_view candidate, std::string_view running);

class Updater {
 public:
  // The updater for the configured public key: standard Base64 of a raw 32-byte Ed25519 key.
  // None for any other text.
  static std::optional<Updater> create(std::string_view public_key);

  // The update the manifest offers for `platform` when its version is newer than `running`;
  // none when it is not newer or names no package for `platform`; a failure (the sentence is not
  // for the user) when the manifest is malformed.
  Result<std::optional<UpdateDescription>> update_for(const boost::json::value& manifest, std::string_view running,
                                                      std::string_view platform) const;

  // Whether `package` is what the update's signature covers for `platform`.
  bool verify(const UpdateDescription& update, std::string_view platform, std::string_view package) const;

 private:
  explicit Updater(std::string key) : key_(std::move(key)) {}
  std::string key_;
};

class UpdaterPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "updater"; }
  // Fails when the entry is there but is not a JSON object, or when the running executable's
  // path cannot be resolved.
  Result<void> initialize(App& app, const boost::json::value* config) override;

  // The entry as configured; empty when there was none.
  const boost::json::object& config() const { return config_; }
  // The running executable's canonical path, as it was at start.
  const std::string& executable() const { return executable_; }

 private:
  boost::json::object config_;
  std::string executable_;
};

}  // namespace penwise::shell
