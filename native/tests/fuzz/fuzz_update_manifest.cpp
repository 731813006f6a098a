// The update manifest as a check reads it (exact keys, a semantic version newer than the running
// one, the package of this platform), the package address rule, and the standard Base64 of the
// signature and the public key. An offered update is offered again from a manifest written with
// exactly its values and is refused once the manifest has one more key; an accepted address keeps
// the channel's origin; Base64 is decoded only from its one canonical text; a signature verifies
// only for the version and platform it was made for. Input: one selector byte, then the manifest
// or the text.

#include "fuzz_support.h"
#include "platform/crypto.h"
#include "platform/json_record.h"
#include "shell/updater.h"
#include "updates/updates.h"

#include <boost/json/serialize.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace penwise;
using fuzz::require;

// The key of the seeds' signature, made for this target only.
constexpr std::string_view kPublicKey = "Q2xLdGnZBviYGUFIzgJGre4HjxxBQIH6FdJIK963SEg=";
constexpr std::string_view kPackage = "penwise package";
constexpr std::string_view kRunning = "0.6.9";
constexpr std::string_view kPlatform = "linux-x86_64";
constexpr std::string_view kMalformed = "Sürüm bildirimi geçersiz.";

const platform::Url& channel() {
  static const platform::Url url = *platform::parse_url("https://updates.example.com/penwise/latest.json");
  return url;
}

void check_address(std::string_view text) {
  const auto address = package_address(text, channel());
  if (!address) return;
  require(address->scheme == "https" && address->host == channel().host && address->port == channel().port);
  const auto again = package_address(address->href(), channel());
  require(again && again->href() == address->href());
}

void check_base64(std::string_view text) {
  const auto decoded = platform::decode_base64_standard(text);
  if (!decoded) return;
  require(platform::base64_standard(*decoded) == text);
}

void check_manifest(std::string_view body) {
  const auto updater = shell::Updater::create(kPublicKey);
  require(updater.has_value());
  const auto manifest = json::parse_strict(body);
  if (!manifest) return;
  const auto offered = updater->update_for(*manifest, kRunning, kPlatform);
  if (!offered) {
    require(offered.error() == kMalformed);
    return;
  }
  if (!*offered) return;
  const shell::UpdateDescription& update = **offered;
  require(update.version.size() <= 64 && shell::is_newer_version(update.version, kRunning));

  boost::json::object written{
      {"version", update.version},
      {"platforms", {{kPlatform, {{"url", update.download_url}, {"signature", update.signature}}}}}};
  const auto again = updater->update_for(written, kRunning, kPlatform);
  require(again && *again && (*again)->version == update.version && (*again)->download_url == update.download_url &&
          (*again)->signature == update.signature);
  written["channel"] = "beta";
  require(updater->update_for(written, kRunning, kPlatform).error() == kMalformed);

  check_address(update.download_url);
  check_base64(update.signature);
  if (updater->verify(update, kPlatform, kPackage)) {
    require(!updater->verify(update, "linux-aarch64", kPackage));
    require(!updater->verify(update, kPlatform, std::string(kPackage) + "\n"));
    shell::UpdateDescription other = update;
    other.version += ".1";
    require(!updater->verify(other, kPlatform, kPackage));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      check_manifest(body);
      break;
    case 1:
      check_base64(body);
      if (const auto updater = shell::Updater::create(body)) require(platform::decode_base64_standard(body)->size() == 32);
      break;
    default:
      check_address(body);
  }
  return 0;
}
