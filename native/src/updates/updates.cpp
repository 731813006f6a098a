#include "updates/updates.h"

#include "platform/json_record.h"
#include "platform/text.h"
#include "storage/file_store.h"

namespace penwise {

namespace {

struct Preference {
  bool automatic = false;
  static constexpr auto json_fields() { return json::fields(json::field("automatic", &Preference::automatic)); }
};

bool is_true(const boost::json::object& config, std::string_view key) {
  const boost::json::value* value = config.if_contains(key);
  return value != nullptr && value->is_bool() && value->get_bool();
}

bool busy(std::string_view status) {
  return status == update_status::kChecking || status == update_status::kDownloading ||
         status == update_status::kInstalling;
}

UpdateState snapshot_of(const UpdateBackend& updates, const UpdateStatus& state) {
  return UpdateState{
      .version = updates.installed_version,
      .status = state.status,
      .automatic = state.automatic,
      .message = state.message,
      .can_check = updates.channel.has_value() && !busy(state.status),
      .can_install = state.downloaded.has_value() && !busy(state.status),
  };
}

std::string join(const std::string& directory, std::string_view name) {
  return directory.ends_with('/') ? directory + std::string(name) : directory + "/" + std::string(name);
}

}  // namespace

boost::json::object UpdateState::to_json() const {
  boost::json::object out;
  out["version"] = version;
  out["status"] = status;
  out["automatic"] = automatic;
  out["message"] = message;
  out["canCheck"] = can_check;
  out["canInstall"] = can_install;
  return out;
}

bool is_https_url(const platform::Url& address) {
  return address.scheme == "https" && !address.host.empty() && address.username.empty() &&
         address.password.empty() && !address.fragment;
}

std::optional<platform::Url> accept_update_channel(const boost::json::object& updater_config) {
  if (!is_true(updater_config, "requireSignedVersion")) return std::nullopt;
  const boost::json::value* pubkey = updater_config.if_contains("pubkey");
  if (pubkey == nullptr || !pubkey->is_string()) return std::nullopt;
  const boost::json::string& key = pubkey->get_string();
  if (platform::trim_white_space(std::string_view(key.data(), key.size())).empty()) return std::nullopt;
  for (const char* option :
       {"dangerousInsecureTransportProtocol", "dangerousAcceptInvalidCerts", "dangerousAcceptInvalidHostnames"}) {
    if (is_true(updater_config, option)) return std::nullopt;
  }
  const boost::json::value* endpoints = updater_config.if_contains("endpoints");
  if (endpoints == nullptr || !endpoints->is_array() || endpoints->get_array().size() != 1) return std::nullopt;
  const boost::json::value& endpoint = endpoints->get_array().front();
  if (!endpoint.is_string()) return std::nullopt;
  const std::string_view text(endpoint.get_string().data(), endpoint.get_string().size());
  // Checked on the text: the parser would percent-encode a template placeholder.
  if (text.find('{') != std::string_view::npos) return std::nullopt;
  auto address = platform::parse_url(text);
  if (!address || !is_https_url(*address) || address->query) return std::nullopt;
  return address;
}

Result<bool> read_update_preference(const std::string& path) {
  auto bytes = read_optional(path, kMaxUpdatePreferenceBytes);
  if (!bytes) return fail(kPreferenceNotSaved);
  if (!*bytes) return true;
  const auto preference = json::read_record<Preference>(**bytes);
  if (!preference) return fail(kPreferenceNotSaved);
  return preference->automatic;
}

UpdateBackend new_update_backend(const boost::json::object& updater_config, std::string installed_version,
                                 const std::string& profile_directory, UpdateStateEmitter emit) {
  UpdateBackend updates{
      .installed_version = std::move(installed_version),
      .channel = accept_update_channel(updater_config),
      .preference_path = join(profile_directory, kUpdatePreferenceFile),
      .check_permit = std::make_shared<base::Gate>(),
      .state = nullptr,
      .emit = std::move(emit),
  };
  const auto preference = read_update_preference(updates.preference_path);
  UpdateStatus status;
  if (!updates.channel) {
    status.status = update_status::kUnconfigured;
    status.message = kUnconfiguredMessage;
  } else if (preference) {
    status.status = update_status::kIdle;
    status.message = kIdleMessage;
    status.automatic = *preference;
  } else {
    status.status = update_status::kError;
    status.message = kPreferenceUnreadableMessage;
  }
  updates.state = std::make_shared<SharedUpdateStatus>(std::move(status));
  return updates;
}

Result<UpdateState> update_snapshot(const UpdateBackend& updates) {
  auto locked = updates.state->lock();
  if (!locked) return fail(kUpdateUnverified);
  return snapshot_of(updates, **locked);
}

void emit_update_state(const UpdateBackend& updates) {
  const auto snapshot = update_snapshot(updates);
  if (!snapshot || !updates.emit) return;
  updates.emit(snapshot->to_json());
}

Result<void> set_update_status(const UpdateBackend& updates, std::string_view status, std::string message) {
  {
    auto locked = updates.state->lock();
    if (!locked) return fail(kUpdateUnverified);
    (*locked)->status = status;
    (*locked)->message = std::move(message);
  }
  emit_update_state(updates);
  return {};
}

Result<boost::json::value> get_update_state(const UpdateBackend& updates) {
  auto snapshot = update_snapshot(updates);
  if (!snapshot) return snapshot.failure();
  return boost::json::value(snapshot->to_json());
}

Result<boost::json::value> set_automatic_updates(const UpdateBackend& updates, bool enabled) {
  if (!updates.channel) {
    auto unchanged = update_snapshot(updates);
    if (!unchanged) return unchanged.failure();
    return boost::json::value(unchanged->to_json());
  }
  UpdateState snapshot;
  {
    auto locked = updates.state->lock();
    if (!locked) return fail(kPreferenceNotSaved);
    if ((*locked)->install_requested) return fail(kPreferenceNotSaved);
    if (auto current = read_update_preference(updates.preference_path); !current) return current.failure();
    // The file store's replacement also syncs the directory, so the new name survives a power loss.
    if (!write_atomically(updates.preference_path, json::write_record(Preference{.automatic = enabled}))) {
      return fail(kPreferenceNotSaved);
    }
    (*locked)->automatic = enabled;
    snapshot = snapshot_of(updates, **locked);
  }
  emit_update_state(updates);
  return boost::json::value(snapshot.to_json());
}

Result<void> begin_update_install(const UpdateBackend& updates, std::uint64_t epoch) {
  {
    auto locked = updates.state->lock();
    if (!locked) return fail(kUpdateUnverified);
    UpdateStatus& state = **locked;
    if (!state.downloaded || state.install_requested || state.status == update_status::kDownloading ||
        state.status == update_status::kChecking) {
      return fail(kNoUpdateToInstall);
    }
    state.install_requested = true;
    state.install_epoch = epoch;
    state.status = update_status::kInstalling;
    state.message = kInstallingMessage;
  }
  emit_update_state(updates);
  return {};
}

void abort_update_install(const UpdateBackend& updates, std::uint64_t epoch) {
  {
    auto locked = updates.state->lock();
    if (locked) {
      UpdateStatus& state = **locked;
      if (!state.install_requested || state.install_epoch != epoch) return;
      state.install_requested = false;
      state.status = update_status::kError;
      state.message = kInstallFailedMessage;
    }
  }
  emit_update_state(updates);
}

std::optional<DownloadedUpdate> take_update_for_install(const UpdateBackend& updates, std::uint64_t epoch) {
  auto locked = updates.state->lock();
  if (!locked) return std::nullopt;
  const UpdateStatus& state = **locked;
  if (!state.install_requested || state.install_epoch != epoch) return std::nullopt;
  return state.downloaded;
}

base::Task<void> run_automatic_updates(std::shared_ptr<UpdateBackend> updates) {
  if (!updates->channel) co_return;
}

}  // namespace penwise
