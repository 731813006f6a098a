#pragma once

// A signed update channel on a fake HTTPS peer: a release key made at test time (never a committed
// key), the release manifest at "/penwise/latest.json" and packages at "/packages/<name>", each
// release signed as a publisher signs it, or wrongly on purpose.

#include "tests/fakes/fake_https_peer.h"
#include "tests/fakes/test_authority.h"

#include <boost/json/object.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace penwise::testing {

// An Ed25519 key pair.
class ReleaseKey {
 public:
  ReleaseKey();
  ~ReleaseKey();
  ReleaseKey(const ReleaseKey&) = delete;
  ReleaseKey& operator=(const ReleaseKey&) = delete;

  // Standard Base64 of the 32 raw bytes of the public key.
  std::string public_key() const;
  // Standard Base64 of the signature of "penwise-release-v1\n" version "\n" platform "\n" and the
  // package's SHA-256 in lowercase hexadecimal, followed by "\n".
  std::string sign_release(std::string_view version, std::string_view platform, std::string_view package) const;

 private:
  struct Key;
  std::unique_ptr<Key> key_;
};

struct Release {
  std::string version;
  std::string package;
  std::string platform = "linux-x86_64";
  // What the signature says, where it differs from what the manifest says.
  std::optional<std::string> signed_version;
  std::optional<std::string> signed_platform;
  // Signed by another key.
  bool foreign_signature = false;
  // The package's address in the manifest; by default this channel's "/packages/penwise-<version>".
  std::optional<std::string> package_url;
  // The package is served announcing this length instead of its own.
  std::optional<std::size_t> declared_length;
};

class FakeUpdateChannel {
 public:
  explicit FakeUpdateChannel(const TestAuthority& authority);

  FakePeer& peer() { return peer_; }
  const ReleaseKey& key() const { return key_; }
  std::string manifest_url() const { return peer_.url("/penwise/latest.json"); }
  std::string package_url(std::string_view version) const;

  // The "updater" configuration entry of a build on this channel.
  boost::json::object updater_config() const;

  // Serves the manifest of `release` and its package.
  void publish(const Release& release);
  // The manifest `release` is published with.
  std::string manifest(const Release& release) const;

 private:
  FakePeer peer_;
  ReleaseKey key_;
  ReleaseKey other_key_;
};

}  // namespace penwise::testing
