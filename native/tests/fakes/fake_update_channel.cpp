/*
 * Builds signed releases and serves them through the peer's path rules. publish() asks manifest()
 * for the JSON, which has ReleaseKey sign the version, platform and package digest, and then
 * registers the manifest and the package under separate paths. The channel holds two keys:
 * updater_config() gives out the public half of one, and the other signs releases meant to fail
 * against it. OpenSSL failures while making or using a key are thrown as exceptions.
 */
#include "tests/fakes/fake_update_channel.h"

#include <openssl/evp.h>

#include <boost/json.hpp>

#include <stdexcept>
#include <vector>

namespace penwise::testing {

namespace {

std::string base64(const unsigned char* bytes, std::size_t size) {
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock appends. A 32-byte key needs 44 + 1; the resize below drops the NUL, which the
  // returned count leaves out.
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes, static_cast<int>(size));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[32];
  unsigned int length = 0;
  if (!EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr)) {
    throw std::runtime_error("release key: digest");
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char byte : digest) {
    // High half first: the byte 0xa5 becomes "a5".
    out += kDigits[byte >> 4];
    out += kDigits[byte & 15];
  }
  return out;
}

}  // namespace

// Defined here so that the header needs no OpenSSL types. EVP_PKEY_free accepts null, so a failed
// generation is cleaned up the same way.
struct ReleaseKey::Key {
  EVP_PKEY* pkey = nullptr;
  ~Key() { EVP_PKEY_free(pkey); }
};

ReleaseKey::ReleaseKey() : key_(std::make_unique<Key>()) {
  key_->pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (key_->pkey == nullptr) throw std::runtime_error("release key: generation");
}

// Must stay in this file, where Key is complete and unique_ptr can delete it.
ReleaseKey::~ReleaseKey() = default;

std::string ReleaseKey::public_key() const {
  unsigned char raw[32];
  std::size_t size = sizeof raw;
  if (EVP_PKEY_get_raw_public_key(key_->pkey, raw, &size) != 1 || size != sizeof raw) {
    throw std::runtime_error("release key: public key");
  }
  return base64(raw, size);
}

std::string ReleaseKey::sign_release(std::string_view version, std::string_view platform,
                                     std::string_view package) const {
  // The package enters the signed text through its digest, so changing its bytes, the version or
  // the platform invalidates the signature.
  const std::string text =
      "penwise-release-v1\n" + std::string(version) + "\n" + std::string(platform) + "\n" + sha256_hex(package) + "\n";
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  unsigned char signature[64];
  std::size_t size = sizeof signature;
  // Ed25519 does its own hashing, so the digest argument must be null and the text is signed in
  // one call. The result is kept in a flag so that the context is freed before any throw.
  const bool signed_ok = context != nullptr && EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key_->pkey) == 1 &&
                         EVP_DigestSign(context, signature, &size, reinterpret_cast<const unsigned char*>(text.data()),
                                        text.size()) == 1;
  EVP_MD_CTX_free(context);
  if (!signed_ok) throw std::runtime_error("release key: signing");
  return base64(signature, size);
}

FakeUpdateChannel::FakeUpdateChannel(const TestAuthority& authority) : peer_(authority.issue_for_loopback()) {}

std::string FakeUpdateChannel::package_url(std::string_view version) const {
  return peer_.url("/packages/penwise-" + std::string(version));
}

boost::json::object FakeUpdateChannel::updater_config() const {
  return boost::json::object{{"endpoints", boost::json::array{boost::json::value(manifest_url())}},
                             {"pubkey", key_.public_key()},
                             {"requireSignedVersion", true}};
}

std::string FakeUpdateChannel::manifest(const Release& release) const {
  const ReleaseKey& signer = release.foreign_signature ? other_key_ : key_;
  // With version "1.2.0" and signed_version "1.1.0", the manifest announces 1.2.0 while its
  // signature covers 1.1.0.
  const std::string signature = signer.sign_release(release.signed_version.value_or(release.version),
                                                    release.signed_platform.value_or(release.platform), release.package);
  boost::json::object package{{"url", release.package_url.value_or(package_url(release.version))},
                              {"signature", signature}};
  boost::json::object platforms;
  platforms[release.platform] = std::move(package);
  return boost::json::serialize(boost::json::object{{"version", release.version}, {"platforms", std::move(platforms)}});
}

void FakeUpdateChannel::publish(const Release& release) {
  ScriptedReply manifest_reply = ScriptedReply::text(200, manifest(release));
  manifest_reply.headers = {{"Content-Type", "application/json"}};
  peer_.on("GET", "/penwise/latest.json", std::move(manifest_reply));
  ScriptedReply package = ScriptedReply::text(200, release.package);
  package.headers = {{"Content-Type", "application/octet-stream"}};
  package.declared_length = release.declared_length;
  // Has to match the path in package_url(). A release with its own package_url changes just the
  // manifest; the package is still served here.
  peer_.on("GET", "/packages/penwise-" + release.version, std::move(package));
}

}  // namespace penwise::testing
