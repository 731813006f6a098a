/*
 * Decides whether a release manifest offers something newer than the running program, and checks a
 * package against the signature that came with the offer. A manifest is read into records, its
 * version is parsed and ranked against the running one, and the entry for the platform becomes the
 * update description. Verification rebuilds the signed text from that description, the platform
 * and the package bytes, so it needs the same platform name the offer was looked up with. The
 * plug-in part only stores its configuration and the executable's path.
 */
#include "shell/updater.h"

#include "platform/crypto.h"
#include "platform/json_record.h"

#include <unistd.h>

#include <charconv>
#include <climits>
#include <map>
#include <vector>

namespace penwise::shell {

namespace {

constexpr std::string_view kMalformedManifest = "Sürüm bildirimi geçersiz.";
// Long enough for any real version, short enough for the sentence that names it.
constexpr std::size_t kMaxVersionLength = 64;

struct ReleasePackage {
  std::string url;
  std::string signature;
  static constexpr auto json_fields() {
    return json::fields(json::field("url", &ReleasePackage::url), json::field("signature", &ReleasePackage::signature));
  }
};

struct ReleaseManifest {
  std::string version;
  std::map<std::string, ReleasePackage> platforms;
  static constexpr auto json_fields() {
    return json::fields(json::field("version", &ReleaseManifest::version),
                        json::field("platforms", &ReleaseManifest::platforms));
  }
};

// The pre-release parts are views into the parsed text, so that text must outlive the Version.
struct Version {
  unsigned long long core[3] = {0, 0, 0};
  std::vector<std::string_view> pre_release;
};

bool is_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// A numeric part: digits without a leading zero.
bool read_number(std::string_view text, unsigned long long& out) {
  if (!is_digits(text) || (text.size() > 1 && text.front() == '0')) return false;
  // Digits too large for the type make from_chars report an error, so an overflowing number is
  // refused rather than wrapped.
  return std::from_chars(text.data(), text.data() + text.size(), out).ec == std::errc{};
}

// Splits at the first "-": "1.2.3-rc.1" gives core 1, 2, 3 and the parts "rc" and "1". A "+" fits
// neither half, so a version with build metadata is refused.
std::optional<Version> parse_version(std::string_view text) {
  Version version;
  const std::size_t dash = text.find('-');
  std::string_view core = text.substr(0, dash);
  for (int i = 0; i < 3; ++i) {
    const std::size_t dot = core.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    if (!read_number(core.substr(0, dot), version.core[i])) return std::nullopt;
    core = dot == std::string_view::npos ? std::string_view() : core.substr(dot + 1);
  }
  if (dash == std::string_view::npos) return version;
  std::string_view rest = text.substr(dash + 1);
  while (true) {
    const std::size_t dot = rest.find('.');
    const std::string_view part = rest.substr(0, dot);
    if (part.empty() || part.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") !=
                            std::string_view::npos) {
      return std::nullopt;
    }
    unsigned long long ignored = 0;
    // All-digit parts must also be free of leading zeros, which the comparison by length relies
    // on. The value itself is not kept.
    if (is_digits(part) && !read_number(part, ignored)) return std::nullopt;
    version.pre_release.push_back(part);
    if (dot == std::string_view::npos) return version;
    rest = rest.substr(dot + 1);
  }
}

// Semantic-version precedence of two pre-release identifiers.
int compare_identifiers(std::string_view a, std::string_view b) {
  const bool a_number = is_digits(a);
  const bool b_number = is_digits(b);
  if (a_number && b_number) {
    // Without leading zeros, more digits means a larger number, so 10 ranks above 9; at equal
    // length, text order is numeric order.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
  }
  // A numeric identifier ranks below one with letters or hyphens.
  if (a_number != b_number) return a_number ? -1 : 1;
  return a.compare(b);
}

int compare_versions(const Version& a, const Version& b) {
  for (int i = 0; i < 3; ++i) {
    if (a.core[i] != b.core[i]) return a.core[i] < b.core[i] ? -1 : 1;
  }
  // A version without a pre-release ranks above any of its pre-releases.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    return static_cast<int>(a.pre_release.empty()) - static_cast<int>(b.pre_release.empty());
  }
  for (std::size_t i = 0; i < a.pre_release.size() && i < b.pre_release.size(); ++i) {
    if (const int order = compare_identifiers(a.pre_release[i], b.pre_release[i]); order != 0) return order < 0 ? -1 : 1;
  }
  if (a.pre_release.size() == b.pre_release.size()) return 0;
  // With all shared parts equal, the longer list ranks higher: "1.0.0-rc" comes before
  // "1.0.0-rc.1".
  return a.pre_release.size() < b.pre_release.size() ? -1 : 1;
}

}  // namespace

std::string_view running_platform() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
#error "no update platform name for this processor"
#endif
}

// The signer must produce exactly these bytes, including the final newline; changing the layout
// makes existing signatures fail. The package enters as its hash, not its content.
std::string signed_release_text(std::string_view version, std::string_view platform, std::string_view package) {
  std::string text = "penwise-release-v1\n";
  text += version;
  text += '\n';
  text += platform;
  text += '\n';
  text += platform::sha256_hex(package);
  text += '\n';
  return text;
}

bool is_newer_version(std::string_view candidate, std::string_view running) {
  const auto offered = parse_version(candidate);
  const auto installed = parse_version(running);
  return offered && installed && compare_versions(*offered, *installed) > 0;
}

std::optional<Updater> Updater::create(std::string_view public_key) {
  auto key = platform::decode_base64_standard(public_key);
  if (!key || key->size() != 32) return std::nullopt;
  return Updater(std::move(*key));
}

Result<std::optional<UpdateDescription>> Updater::update_for(const boost::json::value& manifest,
                                                             std::string_view running,
                                                             std::string_view platform) const {
  auto release = json::from_value<ReleaseManifest>(manifest);
  if (!release || release->version.size() > kMaxVersionLength || !parse_version(release->version)) return fail(kMalformedManifest);
  // The manifest's version is known to parse here, so an unreadable running version also ends as
  // no update, not as a failure.
  if (!is_newer_version(release->version, running)) return std::optional<UpdateDescription>();
  const auto found = release->platforms.find(std::string(platform));
  if (found == release->platforms.end()) return std::optional<UpdateDescription>();
  return std::optional<UpdateDescription>(
      UpdateDescription{std::move(release->version), found->second.url, found->second.signature});
}

bool Updater::verify(const UpdateDescription& update, std::string_view platform, std::string_view package) const {
  const auto signature = platform::decode_base64_standard(update.signature);
  return signature && platform::ed25519_verify(key_, signed_release_text(update.version, platform, package), *signature);
}

Result<void> UpdaterPlugin::initialize(App&, const boost::json::value* config) {
  if (config) {
    const boost::json::object* entry = config->if_object();
    if (!entry) return fail("Güncelleme eklentisinin yapılandırması bir nesne değil.");
    config_ = *entry;
  }
  char path[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
  // readlink cuts a long path without an error, so a result that fills the buffer may be
  // incomplete and is refused.
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path) {
    return fail("Çalışan programın yolu bulunamadı.");
  }
  // readlink writes no terminating zero, so the length has to be passed along.
  executable_.assign(path, static_cast<std::size_t>(length));
  return {};
}

}  // namespace penwise::shell
