/*
 * Checks one configured channel for a newer release, keeps a verified package in memory and writes
 * it over the executable on request. Copies of a backend share one guarded status and one check
 * permit through shared pointers, so commands and the automatic task act on the same state. A
 * check runs from check_for_updates through fetch_release, and its outcome is stored by
 * keep_download or set_update_status. An installation is requested, taken or aborted under one
 * epoch number, which ties the three calls together. State changes happen in a short locked block
 * and emission follows it, because emit_update_state takes the same lock again.
 */
#include "updates/updates.h"

#include "platform/json_record.h"
#include "platform/text.h"
#include "storage/file_store.h"

#include <utility>

namespace penwise {

namespace {

// The same field list serves reading and writing, so both sides agree on the key. Switching
// automatic checks on stores a record whose "automatic" is true.
struct Preference {
  bool automatic = false;
  static constexpr auto json_fields() { return json::fields(json::field("automatic", &Preference::automatic)); }
};

// Only a JSON boolean true counts. A missing key, the string "true" and the number 1 all give
// false, so "requireSignedVersion" has to be a literal true for a channel to be accepted.
bool is_true(const boost::json::object& config, std::string_view key) {
  const boost::json::value* value = config.if_contains(key);
  return value != nullptr && value->is_bool() && value->get_bool();
}

// A new status that stands for work in progress has to be added here, or the page would offer
// checking and installing during that work.
bool busy(std::string_view status) {
  return status == update_status::kChecking || status == update_status::kDownloading ||
         status == update_status::kInstalling;
}

// The caller holds the update lock, since `state` refers to the guarded value. After an aborted
// installation the status is "error" while `downloaded` is still set, so can_install is true and
// the page can offer another try.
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

// A directory given as "data" or as "data/" leads to the same "data/update-preference.json".
std::string join(const std::string& directory, std::string_view name) {
  return directory.ends_with('/') ? directory + std::string(name) : directory + "/" + std::string(name);
}

// Empty when the key is absent or not a string. accept_update_channel refuses those cases and a
// blank key too, so a backend that has a channel also has a non-empty key.
std::string configured_key(const boost::json::object& updater_config) {
  const boost::json::value* pubkey = updater_config.if_contains("pubkey");
  if (pubkey == nullptr || !pubkey->is_string()) return {};
  return std::string(platform::trim_white_space(std::string_view(pubkey->get_string().data(), pubkey->get_string().size())));
}

// Same scheme, host and port.
bool same_origin(const platform::Url& a, const platform::Url& b) {
  // Path and query are left out of the comparison, so a package may lie anywhere on the channel's
  // origin.
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

}  // namespace

// g++ 12 sees Boost.Asio's frame allocation of this coroutine, which takes the recycling
// allocator's aligned path, and its sized delete as a mismatch; they are one pair.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
base::Task<UpdateRound> fetch_release(const UpdateBackend& updates) {
  // This refers into `updates`, which the caller must keep alive until the coroutine ends;
  // check_for_updates does so with the copy it owns.
  const UpdateServices& services = updates.services;
  platform::HttpClientConfig config;
  config.connect_limit = services.timings.connect_limit;
  config.total_limit = services.timings.request_limit;
  config.ca_file = services.ca_file;
  config.connect_to = services.connect_to;
  const auto client = platform::HttpClient::create(std::move(config));
  if (!client) co_return UpdateRoundFailed{};

  // The channel is dereferenced without a test, so this must not be called on an unconfigured
  // backend. check_for_updates returns before this point when there is none.
  auto fetching_manifest = fetch_limited(*client, updates.channel->href(), "application/json", kMaxManifestBytes);
  const auto manifest_text = co_await std::move(fetching_manifest);
  if (!manifest_text) co_return UpdateRoundFailed{};
  const auto manifest = json::parse_strict(*manifest_text);
  const auto updater = shell::Updater::create(updates.public_key);
  if (!manifest || !updater) co_return UpdateRoundFailed{};
  auto offered = updater->update_for(*manifest, updates.installed_version, services.platform);
  // The answer has two layers: a failed outer result ends the round as a failure, while a
  // successful result with nothing inside means that no newer version is offered.
  if (!offered) co_return UpdateRoundFailed{};
  if (!*offered) co_return NoNewerVersion{};
  shell::UpdateDescription update = std::move(**offered);

  // The package address comes from the manifest, so it is tested before the status changes; a
  // refused address never shows as "downloading".
  const auto address = package_address(update.download_url, *updates.channel);
  if (!address) co_return UpdateRoundFailed{};
  if (!set_update_status(updates, update_status::kDownloading, std::string(kDownloadingMessage))) {
    co_return UpdateRoundFailed{};
  }
  auto fetching_package = fetch_limited(*client, address->href(), "application/octet-stream", kMaxPackageBytes);
  auto package = co_await std::move(fetching_package);
  // A missing body and a failed verification end alike, and the bytes go no further. Only a
  // package that passed is wrapped and handed on.
  if (!package || !updater->verify(update, services.platform, *package)) co_return UpdateRoundFailed{};
  co_return DownloadedUpdate{std::move(update), std::make_shared<const std::string>(std::move(*package))};
}
#pragma GCC diagnostic pop

namespace {

// Step 10: the verified update is kept and announced.
Result<void> keep_download(const UpdateBackend& updates, DownloadedUpdate downloaded) {
  {
    // The sentence reads the version from `downloaded`, so it has to be built before `downloaded`
    // is moved into the state.
    auto locked = updates.state->lock();
    if (!locked) return fail(kUpdateUnverified);
    (*locked)->status = update_status::kDownloaded;
    (*locked)->message = downloaded_message(downloaded.update.version);
    (*locked)->downloaded = std::move(downloaded);
  }
  emit_update_state(updates);
  return {};
}

}  // namespace

std::string downloaded_message(std::string_view version) {
  return "Penwise " + std::string(version) + " indirildi. Kaydet ve yeniden başlat ile kurabilirsin.";
}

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

// A query is not tested here: accept_update_channel refuses one itself, whereas a package address
// may carry one.
bool is_https_url(const platform::Url& address) {
  return address.scheme == "https" && !address.host.empty() && address.username.empty() &&
         address.password.empty() && !address.fragment;
}

// With a channel on port 443, a package on the same host but port 8443 is refused, as is one on
// another host.
std::optional<platform::Url> package_address(std::string_view text, const platform::Url& channel) {
  auto address = platform::parse_url(text);
  if (!address || !is_https_url(*address) || !same_origin(*address, channel)) return std::nullopt;
  return address;
}

// Every check must pass. A refusal gives no reason; new_update_backend turns the empty result into
// the "unconfigured" status.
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
  // The size test also protects front(), which must not be called on an empty array. Two endpoints
  // are refused just like none.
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
  // No file means automatic checks are on. The false default of Preference plays no part here,
  // because no record is built.
  if (!*bytes) return true;
  const auto preference = json::read_record<Preference>(**bytes);
  if (!preference) return fail(kPreferenceNotSaved);
  return preference->automatic;
}

UpdateBackend new_update_backend(const boost::json::object& updater_config, std::string installed_version,
                                 const std::string& profile_directory, UpdateStateEmitter emit,
                                 UpdateServices services) {
  UpdateBackend updates{
      .installed_version = std::move(installed_version),
      .channel = accept_update_channel(updater_config),
      .public_key = configured_key(updater_config),
      .preference_path = join(profile_directory, kUpdatePreferenceFile),
      .check_permit = std::make_shared<base::Gate>(),
      .state = nullptr,
      .emit = std::move(emit),
      .services = std::move(services),
  };
  // Read even without a channel, but the result then has no effect: the missing channel is tested
  // first and `automatic` stays false.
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
    // `automatic` keeps its false default, so the automatic task skips its checks. A manual check
    // remains possible, since can_check depends on the channel and the status, not on the
    // preference.
    status.status = update_status::kError;
    status.message = kPreferenceUnreadableMessage;
  }
  // The state is created last because its first value depends on the channel and the preference.
  // Until here the pointer is null, and the functions that lock it must not be called.
  updates.state = std::make_shared<SharedUpdateStatus>(std::move(status));
  return updates;
}

// Must not be called while the caller holds the update lock, which is taken here. The texts are
// copied under it, so the result stays consistent when the state changes later.
Result<UpdateState> update_snapshot(const UpdateBackend& updates) {
  auto locked = updates.state->lock();
  if (!locked) return fail(kUpdateUnverified);
  return snapshot_of(updates, **locked);
}

// The snapshot is taken anew, so the payload may already show a change made after the one that led
// to this call. Without a snapshot or an emitter nothing is sent, and callers are not told.
void emit_update_state(const UpdateBackend& updates) {
  const auto snapshot = update_snapshot(updates);
  if (!snapshot || !updates.emit) return;
  updates.emit(snapshot->to_json());
}

// Changes only the status and its sentence; a downloaded update, an installation request and the
// automatic flag stay as they are.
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
  // Without a channel the preference file is neither read nor written, and the answer is the
  // unchanged state.
  if (!updates.channel) {
    auto unchanged = update_snapshot(updates);
    if (!unchanged) return unchanged.failure();
    return boost::json::value(unchanged->to_json());
  }
  UpdateState snapshot;
  {
    // The lock is held across the file read and write, so no installation can be requested in
    // between and two calls cannot leave the file and the flag with different values.
    auto locked = updates.state->lock();
    if (!locked) return fail(kPreferenceNotSaved);
    if ((*locked)->install_requested) return fail(kPreferenceNotSaved);
    // The value read is not used. The read only makes sure that an existing file which cannot be
    // understood is kept instead of being replaced.
    if (auto current = read_update_preference(updates.preference_path); !current) return current.failure();
    // The file store's replacement also syncs the directory, so the new name survives a power loss.
    if (!write_atomically(updates.preference_path, json::write_record(Preference{.automatic = enabled}))) {
      return fail(kPreferenceNotSaved);
    }
    (*locked)->automatic = enabled;
    // Taken under the lock, so the answer shows this call's change even if another call alters the
    // state before the emission.
    snapshot = snapshot_of(updates, **locked);
  }
  emit_update_state(updates);
  return boost::json::value(snapshot.to_json());
}

// The request and its epoch are recorded in the same locked block as the checks, so of two
// simultaneous calls only one succeeds. `downloaded` stays in place, which lets
// take_update_for_install copy it and a later request reuse it after an abort.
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
      // A late abort must not cancel a newer request: with epoch 7 recorded, an abort for 6
      // returns here without changing or sending anything.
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
  // The copy shares the package bytes with the state through the pointer, so the update remains
  // available there.
  return state.downloaded;
}

Result<void> install_update(const UpdateBackend& updates, const DownloadedUpdate& update) {
  const auto updater = shell::Updater::create(updates.public_key);
  // The null test comes before the package is dereferenced, and verification comes before the
  // first write, so a refused package leaves the executable alone.
  if (!updater || !update.package || !updater->verify(update.update, updates.services.platform, *update.package)) {
    return fail(kUpdateUnverified);
  }
  // Mode 0755 is octal: the owner may read, write and execute, others may read and execute.
  // Without the execute bits the new file could not be started.
  if (!write_atomically(updates.services.executable, *update.package, 0755)) return fail(kUpdateUnverified);
  return {};
}

// `address` is taken by value so that the coroutine owns it, but `type` is only a view and must
// stay valid until it is copied into the headers; the callers here pass literals.
base::Task<std::optional<std::string>> fetch_limited(platform::HttpClient& client, std::string address,
                                                     std::string_view type, std::size_t limit) {
  platform::HttpRequest request;
  request.url = std::move(address);
  request.headers = {{"accept", std::string(type)}, {"accept-encoding", "identity"}};
  request.body_cap = limit;
  auto sending = client.send(std::move(request));
  auto result = co_await std::move(sending);
  // Any status outside 200 to 299 gives none, just like a failed request, so callers cannot tell a
  // 404 from a lost connection.
  if (!result || result.reply().status < 200 || result.reply().status > 299) co_return std::nullopt;
  co_return std::move(result).reply().body;
}

// The backend is taken by value, so its strings and shared pointers live in the coroutine's frame
// across each suspension.
base::Task<Result<boost::json::value>> check_for_updates(UpdateBackend updates) {
  if (!updates.channel) co_return get_update_state(updates);
  // The permit stays in the frame until the coroutine ends, which covers the whole round. A second
  // caller does not wait: it gets the current state at once, for example "checking".
  const auto permit = updates.check_permit->try_acquire();
  if (!permit) co_return get_update_state(updates);
  bool start = false;
  {
    auto locked = updates.state->lock();
    if (!locked) co_return fail(kUpdateUnverified);
    UpdateStatus& state = **locked;
    // Decided and marked under one lock. With an update already kept, the status and sentence stay
    // untouched, so the page goes on offering that update.
    start = !state.downloaded && !state.install_requested;
    if (start) {
      state.status = update_status::kChecking;
      state.message = kCheckingMessage;
    }
  }
  // Returned only after the locked block, since get_update_state takes the lock itself.
  if (!start) co_return get_update_state(updates);
  emit_update_state(updates);

  auto fetching = fetch_release(updates);
  UpdateRound outcome = co_await std::move(fetching);
  Result<void> stored;
  if (auto* downloaded = std::get_if<DownloadedUpdate>(&outcome)) {
    stored = keep_download(updates, std::move(*downloaded));
  } else if (std::holds_alternative<NoNewerVersion>(outcome)) {
    stored = set_update_status(updates, update_status::kIdle, std::string(kNoNewerVersionMessage));
  } else {
    // A failed round is not a failed command: the caller receives a normal answer whose status is
    // "error". Only a state that cannot be locked makes the command itself fail.
    stored = set_update_status(updates, update_status::kError, std::string(kUpdateUnverified));
  }
  if (!stored) co_return stored.failure();
  co_return get_update_state(updates);
}

// The shared pointer is held by the coroutine, so the backend outlives the long waits between
// rounds.
base::Task<void> run_automatic_updates(std::shared_ptr<UpdateBackend> updates) {
  if (!updates->channel) co_return;
  auto first = base::sleep_for(updates->services.timings.first_check);
  co_await std::move(first);
  while (true) {
    // The flag is read anew in each pass, so switching it takes effect without restarting the
    // task. With the default interval of 14,400,000 ms, switching it on just after a pass can mean
    // a wait of almost four hours.
    const auto snapshot = update_snapshot(*updates);
    if (snapshot && snapshot->automatic) {
      auto round = check_for_updates(*updates);
      // The answer is dropped because the outcome is already in the shared state and has been sent
      // to the page; a failed check therefore does not end the loop.
      static_cast<void>(co_await std::move(round));
    }
    auto pause = base::sleep_for(updates->services.timings.interval);
    co_await std::move(pause);
  }
}

}  // namespace penwise
