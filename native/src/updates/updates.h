#pragma once

// The state of the signed self-update service: the accepted update channel (or none), the
// automatic-check preference kept in "update-preference.json", the status with its sentence, the
// one check permit, the downloaded update waiting for installation and the close epoch of a
// requested installation. Every change of the state is sent to the page as
// "penwise:update-state", after the update lock is released.

#include "base/gate.h"
#include "base/guarded.h"
#include "base/result.h"
#include "base/runtime.h"
#include "platform/http_client.h"
#include "platform/url.h"
#include "shell/updater.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace penwise {

inline constexpr std::string_view kUpdateStateEvent = "penwise:update-state";
inline constexpr std::string_view kUpdatePreferenceFile = "update-preference.json";
inline constexpr std::uint64_t kMaxUpdatePreferenceBytes = 2'048;
inline constexpr std::size_t kMaxManifestBytes = 256'000;
inline constexpr std::size_t kMaxPackageBytes = 268'435'456;

inline constexpr std::string_view kUpdateUnverified = "İmzalı Penwise güncellemesi doğrulanamadı.";
inline constexpr std::string_view kPreferenceNotSaved = "Güncelleme tercihi güvenli biçimde kaydedilemedi.";
inline constexpr std::string_view kNoUpdateToInstall = "Kurulmaya hazır bir güncelleme bulunamadı.";

namespace update_status {
inline constexpr std::string_view kUnconfigured = "unconfigured";
inline constexpr std::string_view kIdle = "idle";
inline constexpr std::string_view kChecking = "checking";
inline constexpr std::string_view kDownloading = "downloading";
inline constexpr std::string_view kDownloaded = "downloaded";
inline constexpr std::string_view kInstalling = "installing";
inline constexpr std::string_view kError = "error";
}  // namespace update_status

inline constexpr std::string_view kUnconfiguredMessage = "Bu paket için imzalı güncelleme kanalı yapılandırılmadı.";
inline constexpr std::string_view kIdleMessage = "Güncellemeleri denetleyebilirsin.";
inline constexpr std::string_view kPreferenceUnreadableMessage =
    "Güncelleme tercihi okunamadı. Otomatik denetim kapalı.";
inline constexpr std::string_view kInstallingMessage = "Belgeler kaydediliyor ve güncelleme kuruluma hazırlanıyor.";
inline constexpr std::string_view kInstallFailedMessage = "Güncelleme kurulamadı. Belgen açık kaldı.";
inline constexpr std::string_view kCheckingMessage = "Güncelleme denetleniyor…";
inline constexpr std::string_view kNoNewerVersionMessage = "Yeni sürüm bulunamadı.";
inline constexpr std::string_view kDownloadingMessage = "İmzalı güncelleme indiriliyor…";

// "Penwise {version} indirildi. Kaydet ve yeniden başlat ile kurabilirsin."
std::string downloaded_message(std::string_view version);

// A verified update kept for installation: the update facility's description of it and the
// package bytes, shared so that a copy costs nothing.
struct DownloadedUpdate {
  shell::UpdateDescription update;
  std::shared_ptr<const std::string> package;
};

// What the update lock guards.
struct UpdateStatus {
  bool install_requested = false;
  std::uint64_t install_epoch = 0;  // the close epoch of the requested installation
  std::optional<DownloadedUpdate> downloaded;
  std::string status;
  std::string message;
  bool automatic = false;
};

using SharedUpdateStatus = base::Guarded<UpdateStatus>;

// The value of every update command and the payload of "penwise:update-state".
struct UpdateState {
  std::string version;
  std::string status;
  bool automatic = false;
  std::string message;
  bool can_check = false;
  bool can_install = false;

  // {"version", "status", "automatic", "message", "canCheck", "canInstall"}, in this order.
  boost::json::object to_json() const;
  bool operator==(const UpdateState&) const = default;
};

// Sends the update state to the page (the window "main"); a failed emission is dropped.
using UpdateStateEmitter = std::function<void(const boost::json::value& state)>;

struct UpdateTimings {
  std::chrono::milliseconds first_check{10'000};
  // From the end of one automatic round to the start of the next.
  std::chrono::milliseconds interval{14'400'000};
  std::chrono::milliseconds connect_limit{8'000};
  // For each of the manifest and the package, from sending the request to the end of the body.
  std::chrono::milliseconds request_limit{55'000};
};

// What the service reaches outside itself; tests point it at their own channel and files.
struct UpdateServices {
  // The file an installation replaces and the program a restart runs: the running executable's
  // path as resolved at start.
  std::string executable;
  std::string platform = std::string(shell::running_platform());
  // Trust anchors in place of the system's, and connection routes; never set in the shipped program.
  std::optional<std::filesystem::path> ca_file;
  std::vector<std::string> connect_to;
  UpdateTimings timings;
};

struct UpdateBackend {
  std::string installed_version;
  // The accepted endpoint of the update manifest; none: "unconfigured".
  std::optional<platform::Url> channel;
  // The channel's public key as configured, for the update facility.
  std::string public_key;
  std::string preference_path;
  std::shared_ptr<base::Gate> check_permit;
  std::shared_ptr<SharedUpdateStatus> state;
  UpdateStateEmitter emit;
  UpdateServices services;
};

// Scheme https, a host, no user name, password or fragment.
bool is_https_url(const platform::Url& address);

// The package address of a manifest, when it is an https address with the channel's scheme, host
// and port.
std::optional<platform::Url> package_address(std::string_view text, const platform::Url& channel);

// The endpoint of the "updater" configuration when it describes a signed channel: a public key,
// signatures required, no dangerous transport option, and exactly one https endpoint without a
// query and without "{". Otherwise none.
std::optional<platform::Url> accept_update_channel(const boost::json::object& updater_config);

// Never fails: reads the preference once for the initial automatic flag and the status.
UpdateBackend new_update_backend(const boost::json::object& updater_config, std::string installed_version,
                                 const std::string& profile_directory, UpdateStateEmitter emit,
                                 UpdateServices services = {});

// The automatic flag stored at `path`; true when nothing is there.
Result<bool> read_update_preference(const std::string& path);

Result<UpdateState> update_snapshot(const UpdateBackend& updates);
void emit_update_state(const UpdateBackend& updates);
Result<void> set_update_status(const UpdateBackend& updates, std::string_view status, std::string message);

// The commands answered at once. `get_update_state`: the snapshot. `set_automatic_updates`: the
// preference is written (never while an installation is requested or the current file cannot be
// read) and the state sent and answered.
Result<boost::json::value> get_update_state(const UpdateBackend& updates);
Result<boost::json::value> set_automatic_updates(const UpdateBackend& updates, bool enabled);

// The close protocol's hooks for an installation tied to one close epoch.
Result<void> begin_update_install(const UpdateBackend& updates, std::uint64_t epoch);
void abort_update_install(const UpdateBackend& updates, std::uint64_t epoch);
// A copy of the downloaded update when an installation is requested for `epoch`; changes nothing.
std::optional<DownloadedUpdate> take_update_for_install(const UpdateBackend& updates, std::uint64_t epoch);

// Verifies the package once more and puts it in place of the executable; "İmzalı Penwise
// güncellemesi doğrulanamadı." when either fails, with the executable untouched. Blocking.
Result<void> install_update(const UpdateBackend& updates, const DownloadedUpdate& update);

// One GET of `address` with "accept" = `type` and "accept-encoding" = "identity": the body of a 2xx
// reply of at most `limit` bytes, or none.
base::Task<std::optional<std::string>> fetch_limited(platform::HttpClient& client, std::string address,
                                                     std::string_view type, std::size_t limit);

// What one round of a check found: a verified update, no newer version, or a failure whose cause
// is never shown.
struct NoNewerVersion {};
struct UpdateRoundFailed {};
using UpdateRound = std::variant<DownloadedUpdate, NoNewerVersion, UpdateRoundFailed>;

// The network part of a round: the manifest, the facility's verdict on it, the package from the
// channel's origin and its signature. Sets "downloading" once the package address is accepted.
base::Task<UpdateRound> fetch_release(const UpdateBackend& updates);

// The command `check_for_updates`, and each round of the automatic task: one check at a time,
// none while an update waits for installation. Answers the state after the round.
base::Task<Result<boost::json::value>> check_for_updates(UpdateBackend updates);

// The automatic update task that setup starts and never awaits; it ends at once when no channel
// is configured. It checks after the first wait and then after every interval, while automatic
// checks are on.
base::Task<void> run_automatic_updates(std::shared_ptr<UpdateBackend> updates);

}  // namespace penwise
