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
#include "platform/url.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace penwise {

inline constexpr std::string_view kUpdateStateEvent = "penwise:update-state";
inline constexpr std::string_view kUpdatePreferenceFile = "update-preference.json";
inline constexpr std::uint64_t kMaxUpdatePreferenceBytes = 2'048;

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

// A verified update kept for installation: the update facility's description of it and the
// package bytes, shared so that a copy costs nothing.
struct DownloadedUpdate {
  std::string version;
  std::string download_url;
  std::string signature;
  std::shared_ptr<const std::vector<std::uint8_t>> package;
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

struct UpdateBackend {
  std::string installed_version;
  // The accepted endpoint of the update manifest; none: "unconfigured".
  std::optional<platform::Url> channel;
  std::string preference_path;
  std::shared_ptr<base::Gate> check_permit;
  std::shared_ptr<SharedUpdateStatus> state;
  UpdateStateEmitter emit;
};

// Scheme https, a host, no user name, password or fragment.
bool is_https_url(const platform::Url& address);

// The endpoint of the "updater" configuration when it describes a signed channel: a public key,
// signatures required, no dangerous transport option, and exactly one https endpoint without a
// query and without "{". Otherwise none.
std::optional<platform::Url> accept_update_channel(const boost::json::object& updater_config);

// Never fails: reads the preference once for the initial automatic flag and the status.
UpdateBackend new_update_backend(const boost::json::object& updater_config, std::string installed_version,
                                 const std::string& profile_directory, UpdateStateEmitter emit);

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

// The automatic update task that setup starts and never awaits; it ends at once when no channel
// is configured.
base::Task<void> run_automatic_updates(std::shared_ptr<UpdateBackend> updates);

}  // namespace penwise
