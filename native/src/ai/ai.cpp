/*
 * Admits, cancels and releases AI work. Settings changes, account operations and generations are
 * tested and entered in the activity record under one lock, and the guard they get back calls the
 * matching release here when it ends. Provider requests are admitted separately, under the
 * registry's own lock. To close, begin_ai_closing bars new entries in the activity record and
 * signals running work, ai_settling tells whether that work has left, and end_ai_closing lifts the
 * bar. Cancelling only sends signals; records disappear when their guards end.
 */
#include "ai/ai.h"

#include "app/window_guard.h"

namespace penwise {

using namespace std::chrono_literals;

// ---------------------------------------------------------------------------------------------
// The API request registry

std::shared_ptr<platform::HttpClient> build_ai_http_client(const AiOptions& options) {
  platform::HttpClientConfig config;
  config.ca_file = options.ca_file;
  config.connect_to = options.connect_to;
  config.allow_loopback_http = true;
  config.connect_limit = 10s;
  config.total_limit = 300s;
  config.idle_limit = 30s;
  return platform::HttpClient::create(std::move(config));
}

std::shared_ptr<ApiRequestRegistry> new_api_request_registry(std::shared_ptr<platform::HttpClient> client) {
  auto registry = std::make_shared<ApiRequestRegistry>();
  registry->client = std::move(client);
  return registry;
}

RegistryGuard::~RegistryGuard() {
  // A guard that was moved from holds a null registry_, so each serial is released once.
  if (registry_) release_api_request(*registry_, serial_);
}

Result<RegistryGuard> register_api_request(const std::shared_ptr<ApiRequestRegistry>& registry,
                                           std::optional<std::string> request_id) {
  auto locked = registry->lock.lock();
  if (!locked) return fail(kApiUnreachable);
  RegistryEntries& state = **locked;
  if (request_id && state.generation_serial) return fail(kGenerationRegistered);
  if (state.entries.size() >= kMaxApiRequests) return fail(kTooManyApiRequests);
  const std::uint64_t serial = registry->next_serial.fetch_add(1);
  CancellationToken token;
  const bool generation = request_id.has_value();
  // The entry and the guard hold copies of one token, so firing the entry's copy reaches whoever
  // waits on the guard's.
  state.entries.emplace(serial, RegistryEntry{std::move(request_id), token});
  if (generation) state.generation_serial = serial;
  // The lock is still held here. The temporary guard has given up its registry_ to the result, so
  // its destructor does not try to lock again.
  return RegistryGuard(registry, serial, token);
}

void release_api_request(ApiRequestRegistry& registry, std::uint64_t serial) {
  auto locked = registry.lock.lock();
  if (!locked) return;
  (*locked)->entries.erase(serial);
  // An empty generation_serial equals no serial, and the end of a request without an id leaves a
  // running generation's mark in place.
  if ((*locked)->generation_serial == serial) (*locked)->generation_serial.reset();
}

void cancel_registered(ApiRequestRegistry& registry, std::string_view request_id) {
  auto locked = registry.lock.lock();
  if (!locked) return;
  for (auto& [serial, entry] : (*locked)->entries) {
    // The entry stays, so a cancelled request still counts toward kMaxApiRequests until its guard
    // ends.
    if (entry.request_id && *entry.request_id == request_id) entry.token.fire();
  }
}

void cancel_all_api_requests(ApiRequestRegistry& registry) {
  // Raised before the tokens fire, so a flow woken by its token already reads the new number.
  registry.generation.fetch_add(1);
  auto locked = registry.lock.lock();
  if (!locked) return;
  for (auto& [serial, entry] : (*locked)->entries) entry.token.fire();
}

std::uint64_t read_generation(const ApiRequestRegistry& registry) { return registry.generation.load(); }

Result<std::shared_ptr<platform::HttpClient>> shared_http_client(const ApiRequestRegistry& registry) {
  if (!registry.client) return fail(kNoApiClient);
  return registry.client;
}


// ---------------------------------------------------------------------------------------------
// The activity record

Result<AiBackend> new_ai_backend(const std::string& profile_directory, std::shared_ptr<CredentialStore> credentials,
                                 AiOptions options, AccountServices account) {
  auto store =
      open_settings_store(profile_directory, std::move(credentials), {.service_base_address = options.service_base_address});
  if (!store) return store.failure();
  // The initializers run in the order written, and that order matters: build_ai_http_client and
  // build_http_client must read `options` and `account` before later members move them away.
  return AiBackend{
      .settings = std::make_shared<SharedSettingsStore>(std::in_place, std::move(store).value()),
      .requests = new_api_request_registry(build_ai_http_client(options)),
      .activity = std::make_shared<SharedAiActivity>(std::in_place),
      .maker_session_epoch = std::make_shared<std::atomic<std::uint64_t>>(0),
      .options = std::make_shared<const AiOptions>(std::move(options)),
      .account_client = build_http_client(account),
      .account_services = std::make_shared<const AccountServices>(std::move(account)),
      .pending_sign_in = std::make_shared<PendingSignInSlot>(std::in_place),
  };
}

void end_settings_change(SharedAiActivity& activity) {
  auto locked = activity.lock();
  if (!locked) return;
  // Stops at 0, since the unsigned count would otherwise wrap to a huge number and ai_settling
  // would keep answering busy.
  if ((*locked)->operations > 0) --(*locked)->operations;
}

void end_account_operation(SharedAiActivity& activity) {
  auto locked = activity.lock();
  if (!locked) return;
  (*locked)->account_busy = false;
  if ((*locked)->operations > 0) --(*locked)->operations;
}

void release_generation_slot(SharedAiActivity& activity, const std::shared_ptr<std::atomic<bool>>& cancel_flag) {
  auto locked = activity.lock();
  if (!locked) return;
  // Compares the pointers, not the flag values: if a newer generation holds the slot with its own
  // flag, a late release leaves it alone.
  if ((*locked)->active && (*locked)->active->cancel_flag == cancel_flag) (*locked)->active.reset();
}

Result<void> ensure_not_closing(const AiBackend& ai) {
  auto locked = ai.activity->lock();
  if (!locked) return fail(kAiUnavailable);
  if ((*locked)->closing_epoch) return fail(kWindowClosing);
  return {};
}

Result<SettingsChangeGuard> begin_settings_change(const AiBackend& ai) {
  auto locked = ai.activity->lock();
  if (!locked) return fail(kAiUnavailable);
  if ((*locked)->closing_epoch) return fail(kWindowClosing);
  // Counted, not exclusive: two changes at once give 2, and ai_settling stays busy until both
  // guards end.
  ++(*locked)->operations;
  return SettingsChangeGuard(ai.activity);
}

Result<AccountOperationGuard> begin_account_operation(const AiBackend& ai) {
  auto locked = ai.activity->lock();
  if (!locked) return fail(kAiUnavailable);
  AiActivity& activity = **locked;
  if (activity.closing_epoch) return fail(kWindowClosing);
  if (activity.active || activity.account_busy) return fail(kWaitForRunningAi);
  // The busy mark keeps other account operations and generations out, while the count makes
  // closing wait. A running settings change does not refuse this call.
  activity.account_busy = true;
  ++activity.operations;
  return AccountOperationGuard(ai.activity);
}

Result<GenerationSlot> take_generation_slot(const AiBackend& ai, std::string_view request_id) {
  auto locked = ai.activity->lock();
  if (!locked) return fail(kAiUnavailable);
  AiActivity& activity = **locked;
  if (activity.closing_epoch) return fail(kWindowClosing);
  if (activity.active || activity.account_busy) return fail(kWaitForAiOrAccount);
  auto cancel_flag = std::make_shared<std::atomic<bool>>(false);
  // Generations are not counted in `operations`; `active` alone keeps ai_settling busy.
  activity.active = ActiveGeneration{std::string(request_id), cancel_flag};
  return GenerationSlot(ai.activity, std::move(cancel_flag));
}

Result<std::uint64_t> session_epoch(const AiBackend& ai) {
  auto locked = ai.activity->lock();
  if (!locked) return fail(kAiUnavailable);
  if ((*locked)->closing_epoch || (*locked)->account_busy) return fail(kSessionChanging);
  return ai.maker_session_epoch->load();
}

void cancel_request(const AiBackend& ai, std::string_view request_id) {
  // The lock lives only as long as this if statement, so it is released before the registry is
  // locked. The flag also reaches a generation that has no registry entry at the moment.
  if (auto locked = ai.activity->lock()) {
    const auto& active = (*locked)->active;
    if (active && active->request_id == request_id) active->cancel_flag->store(true);
  }
  cancel_registered(*ai.requests, request_id);
}

void cancel_all_ai_requests(const AiBackend& ai) {
  if (auto locked = ai.activity->lock()) {
    if ((*locked)->active) (*locked)->active->cancel_flag->store(true);
  }
  cancel_all_api_requests(*ai.requests);
}

void begin_ai_closing(const AiBackend& ai, std::uint64_t epoch) {
  if (auto locked = ai.activity->lock()) (*locked)->closing_epoch = epoch;
  // Raised after the mark: a session_epoch call admitted before the mark returned the old number
  // and its caller can notice the change, while a later call is refused.
  ai.maker_session_epoch->fetch_add(1);
  cancel_all_ai_requests(ai);
}

void end_ai_closing(const AiBackend& ai, std::uint64_t epoch) {
  auto locked = ai.activity->lock();
  if (!locked) return;
  // After begin 1 and begin 2, end 1 changes nothing and end 2 removes the mark. The session epoch
  // stays raised.
  if ((*locked)->closing_epoch == epoch) (*locked)->closing_epoch.reset();
}

AiSettling ai_settling(const AiBackend& ai, std::uint64_t epoch) {
  auto locked = ai.activity->lock();
  if (!locked) return AiSettling::unavailable;
  const AiActivity& activity = **locked;
  // A missing mark also differs from `epoch` and counts as stale. While the mark stands nothing
  // new is admitted, so a settled answer holds until the mark is removed or replaced.
  if (activity.closing_epoch != epoch) return AiSettling::stale;
  if (activity.active || activity.operations != 0) return AiSettling::busy;
  return AiSettling::settled;
}

}  // namespace penwise
