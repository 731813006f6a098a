#pragma once

// The one process-wide state of the AI assistant, connections and maker account, and its
// admission rules: the activity record decides under one lock whether a generation, a settings
// change or an account operation may start (one generation at a time, never beside an account
// operation, nothing new while the window closes); the request registry keeps every AI provider
// request in flight so that it can be refused, cancelled by the page's request id, or cancelled
// all at once; and a flow that waited learns from the registry's generation counter and the
// maker-session epoch that a cancel-all or a session change happened meanwhile.
//
// Locks: the settings store mutex (held only in blocking-pool jobs) before the activity lock; the
// activity lock is always released before the registry lock is taken. Neither is held across a
// wait.

#include "ai/account_client.h"
#include "base/guarded.h"
#include "base/result.h"
#include "base/runtime.h"
#include "base/signal.h"
#include "platform/http_client.h"
#include "storage/keychain_store.h"
#include "storage/settings.h"

#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace penwise {

// Every admitting operation answers this while the activity lock is broken.
inline constexpr std::string_view kAiUnavailable = "AI işlemi tamamlanamadı. Bağlantı ayarlarını kontrol edin.";
inline constexpr std::string_view kWaitForRunningAi = "Önce çalışan AI isteğinin bitmesini bekle.";
inline constexpr std::string_view kWaitForAiOrAccount = "Önce çalışan AI veya hesap işleminin bitmesini bekle.";
inline constexpr std::string_view kSessionChanging = "Morvane oturumu değişiyor.";

inline constexpr std::string_view kApiUnreachable = "API bağlantısı kurulamadı. Adresi ve internet bağlantısını kontrol edin.";
inline constexpr std::string_view kGenerationRegistered = "Önce çalışan AI isteğini tamamla veya iptal et.";
inline constexpr std::string_view kTooManyApiRequests = "Önce çalışan API isteğinin bitmesini bekleyin.";
inline constexpr std::string_view kNoApiClient = "Güvenli API bağlantısı hazırlanamadı.";
inline constexpr std::string_view kAiRequestCanceled = "AI isteği iptal edildi.";

inline constexpr std::size_t kMaxApiRequests = 4;

// ---------------------------------------------------------------------------------------------
// The API request registry

// Cancel (idempotent, wakes every waiter), is-cancelled and an awaitable; copies share one token.
using CancellationToken = base::Signal;

struct RegistryEntry {
  std::optional<std::string> request_id;  // only the generation's entry carries the page's id
  CancellationToken token;
};

struct RegistryEntries {
  std::optional<std::uint64_t> generation_serial;
  std::unordered_map<std::uint64_t, RegistryEntry> entries;
};

struct ApiRequestRegistry {
  base::Guarded<RegistryEntries> lock{std::in_place};
  // The one client for AI providers; null when it could not be built. Never changes.
  std::shared_ptr<platform::HttpClient> client;
  std::atomic<std::uint64_t> next_serial{1};
  // Raised by every cancel-all; a flow that finds another value after a wait drops its result.
  std::atomic<std::uint64_t> generation{0};
};

// Where the AI state finds its peers and how long it gives them. The shipped program takes the
// defaults (the build's service address, the system's trust store); tests hand in fake peers, their
// authority, short limits and a clock of their own.
struct AiOptions {
  // Origin of the maker's web service; its gateway is this followed by "/v1".
  std::string service_base_address = std::string(build::kServiceBaseAddress);
  std::optional<std::filesystem::path> ca_file;
  std::vector<std::string> connect_to;  // libcurl's "host:port:other-host:other-port"
  std::uint16_t local_runtime_port = 11434;
  // Each request to a local runtime's own endpoints.
  std::chrono::milliseconds local_runtime_limit{5000};
  // The billing receipt of a failed gateway generation, as a whole.
  std::chrono::milliseconds receipt_limit{5000};
  // A generation's catalogue re-load and completion together, counted from registration.
  std::chrono::nanoseconds generation_budget = std::chrono::seconds(90);
  // The completion alone on a local runtime.
  std::chrono::nanoseconds local_completion_limit = std::chrono::seconds(300);
  // The clock the generation budget is measured by.
  std::function<std::chrono::steady_clock::time_point()> monotonic_clock = [] {
    return std::chrono::steady_clock::now();
  };
  std::function<std::chrono::system_clock::time_point()> wall_clock = [] { return std::chrono::system_clock::now(); };
};

// The AI providers' client: no redirects, retries or proxy; 10 s to connect, 300 s per request,
// pooled connections idle for 30 s closed; http only to loopback hosts (local model runtimes).
std::shared_ptr<platform::HttpClient> build_ai_http_client(const AiOptions& options = {});

// An empty registry around `client` (which may be null).
std::shared_ptr<ApiRequestRegistry> new_api_request_registry(std::shared_ptr<platform::HttpClient> client);

// One registered request; ending it releases its entry on every path.
class RegistryGuard {
 public:
  RegistryGuard(std::shared_ptr<ApiRequestRegistry> registry, std::uint64_t serial, CancellationToken token)
      : registry_(std::move(registry)), serial_(serial), token_(std::move(token)) {}
  RegistryGuard(RegistryGuard&& other) noexcept
      : registry_(std::move(other.registry_)), serial_(other.serial_), token_(other.token_) {}
  RegistryGuard& operator=(RegistryGuard&&) = delete;
  RegistryGuard(const RegistryGuard&) = delete;
  RegistryGuard& operator=(const RegistryGuard&) = delete;
  ~RegistryGuard();

  std::uint64_t serial() const { return serial_; }
  const CancellationToken& token() const { return token_; }

 private:
  std::shared_ptr<ApiRequestRegistry> registry_;
  std::uint64_t serial_;
  CancellationToken token_;
};

// At most 4 entries of every kind together, at most one of them with a request id.
Result<RegistryGuard> register_api_request(const std::shared_ptr<ApiRequestRegistry>& registry,
                                           std::optional<std::string> request_id);
void release_api_request(ApiRequestRegistry& registry, std::uint64_t serial);
// Cancels every entry carrying exactly this id; entries stay until their guards end.
void cancel_registered(ApiRequestRegistry& registry, std::string_view request_id);
// Raises the generation (also with a broken lock), then cancels every entry.
void cancel_all_api_requests(ApiRequestRegistry& registry);
std::uint64_t read_generation(const ApiRequestRegistry& registry);
Result<std::shared_ptr<platform::HttpClient>> shared_http_client(const ApiRequestRegistry& registry);

// One API operation: it gets a stop token that is triggered when the operation is dropped, which
// aborts its HTTP exchange.
template <class T>
using ApiOperation = std::function<base::Task<Result<T>>(std::stop_token)>;

namespace detail {

// What the racers of one `run_with_deadline` share. Every racer holds it, so the state lives until
// the last of them ends, also when the race was decided long before.
template <class T>
struct DeadlineRace {
  ApiOperation<T> operation;
  CancellationToken token;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  std::stop_source operation_stop;
  std::stop_source waker_stop;
  base::Signal woken;
  std::mutex mutex;
  std::optional<Result<T>> result;
  std::exception_ptr error;
};

template <class T>
base::Task<void> run_raced_operation(std::shared_ptr<DeadlineRace<T>> race) {
  std::optional<Result<T>> result;
  std::exception_ptr error;
  try {
    auto operation = race->operation(race->operation_stop.get_token());
    result.emplace(co_await std::move(operation));
  } catch (...) {
    error = std::current_exception();
  }
  {
    std::lock_guard lock(race->mutex);
    race->result = std::move(result);
    race->error = error;
  }
  race->woken.fire();
}

template <class T>
base::Task<void> wake_when_cancelled(std::shared_ptr<DeadlineRace<T>> race) {
  const std::stop_token stop = race->waker_stop.get_token();
  auto cancelled = race->token.wait(stop);
  if (co_await std::move(cancelled)) race->woken.fire();
}

template <class T>
base::Task<void> wake_at_deadline(std::shared_ptr<DeadlineRace<T>> race) {
  const std::stop_token stop = race->waker_stop.get_token();
  auto slept = base::sleep_for(*race->deadline - std::chrono::steady_clock::now(), stop);
  if (co_await std::move(slept)) race->woken.fire();
}

}  // namespace detail

// Runs `operation` until the first of: `token` cancelled ("AI isteği iptal edildi."), the operation
// finished (its result unchanged), `limit` passed (`timeout_sentence`), checked in that order on
// every wake-up. A token cancelled beforehand starts nothing. A limit whose end lies beyond the
// clock's range sets no deadline.
template <class T>
base::Task<Result<T>> run_with_deadline(CancellationToken token, std::chrono::steady_clock::duration limit,
                                         std::string timeout_sentence, ApiOperation<T> operation) {
  namespace asio = boost::asio;
  using Clock = std::chrono::steady_clock;
  if (token.fired()) co_return fail(kAiRequestCanceled);
  const Clock::time_point now = Clock::now();
  std::optional<Clock::time_point> deadline;
  if (limit <= Clock::duration::zero()) {
    deadline = now;
  } else if (limit <= Clock::time_point::max() - now) {
    deadline = now + limit;
  }

  auto race = std::make_shared<detail::DeadlineRace<T>>();
  race->operation = std::move(operation);
  race->token = token;
  race->deadline = deadline;
  const auto executor = co_await asio::this_coro::executor;
  auto operation_task = detail::run_raced_operation(race);
  asio::co_spawn(executor, std::move(operation_task), asio::detached);
  auto cancel_waker = detail::wake_when_cancelled(race);
  asio::co_spawn(executor, std::move(cancel_waker), asio::detached);
  if (deadline) {
    auto deadline_waker = detail::wake_at_deadline(race);
    asio::co_spawn(executor, std::move(deadline_waker), asio::detached);
  }
  co_await race->woken.wait();
  race->waker_stop.request_stop();

  if (token.fired()) {
    race->operation_stop.request_stop();
    co_return fail(kAiRequestCanceled);
  }
  {
    std::lock_guard lock(race->mutex);
    if (race->error) std::rethrow_exception(race->error);
    if (race->result) co_return std::move(*race->result);
  }
  race->operation_stop.request_stop();
  co_return fail(timeout_sentence);
}

// ---------------------------------------------------------------------------------------------
// The activity record and its guards

struct ActiveGeneration {
  std::string request_id;
  // Created false; the generation flow keeps a second reference and reads it without the lock.
  std::shared_ptr<std::atomic<bool>> cancel_flag;
};

struct AiActivity {
  std::optional<std::uint64_t> closing_epoch;  // present while the window closes
  std::optional<ActiveGeneration> active;
  std::uint64_t operations = 0;  // running settings changes and account operations
  bool account_busy = false;
};

using SharedAiActivity = base::Guarded<AiActivity>;

struct AiBackend {
  std::shared_ptr<SharedSettingsStore> settings;
  std::shared_ptr<ApiRequestRegistry> requests;
  std::shared_ptr<SharedAiActivity> activity;
  // Only grows: raised by every change of the maker session and by `begin_ai_closing`.
  std::shared_ptr<std::atomic<std::uint64_t>> maker_session_epoch;
  std::shared_ptr<const AiOptions> options;
  // The maker account's client, null when it could not be built; the outside world it and the
  // account commands reach; and the device sign-in in progress, behind its waiting lock.
  std::shared_ptr<const AccountClient> account_client;
  std::shared_ptr<const AccountServices> account_services;
  std::shared_ptr<PendingSignInSlot> pending_sign_in;
};

// Opens the settings store under "settings.lock" in `profile_directory` (its sentence ends the
// start), then builds the rest without network traffic and without further failure.
// `options`: where the AI state finds its peers; `account`: where the maker account commands reach
// the maker and the browser.
Result<AiBackend> new_ai_backend(const std::string& profile_directory, std::shared_ptr<CredentialStore> credentials,
                                 AiOptions options = {}, AccountServices account = build_account_services());

// The releases below are what the guards run when they end; each undoes its admission once.
void end_settings_change(SharedAiActivity& activity);
void end_account_operation(SharedAiActivity& activity);
// Clears the active generation only when it still holds this very flag.
void release_generation_slot(SharedAiActivity& activity, const std::shared_ptr<std::atomic<bool>>& cancel_flag);

class SettingsChangeGuard {
 public:
  explicit SettingsChangeGuard(std::shared_ptr<SharedAiActivity> activity) : activity_(std::move(activity)) {}
  SettingsChangeGuard(SettingsChangeGuard&&) noexcept = default;
  SettingsChangeGuard& operator=(SettingsChangeGuard&&) = delete;
  ~SettingsChangeGuard() {
    if (activity_) end_settings_change(*activity_);
  }

 private:
  std::shared_ptr<SharedAiActivity> activity_;
};

class AccountOperationGuard {
 public:
  explicit AccountOperationGuard(std::shared_ptr<SharedAiActivity> activity) : activity_(std::move(activity)) {}
  AccountOperationGuard(AccountOperationGuard&&) noexcept = default;
  AccountOperationGuard& operator=(AccountOperationGuard&&) = delete;
  ~AccountOperationGuard() {
    if (activity_) end_account_operation(*activity_);
  }

 private:
  std::shared_ptr<SharedAiActivity> activity_;
};

class GenerationSlot {
 public:
  GenerationSlot(std::shared_ptr<SharedAiActivity> activity, std::shared_ptr<std::atomic<bool>> cancel_flag)
      : activity_(std::move(activity)), cancel_flag_(std::move(cancel_flag)) {}
  GenerationSlot(GenerationSlot&&) noexcept = default;
  GenerationSlot& operator=(GenerationSlot&&) = delete;
  ~GenerationSlot() {
    if (activity_) release_generation_slot(*activity_, cancel_flag_);
  }

  const std::shared_ptr<std::atomic<bool>>& cancel_flag() const { return cancel_flag_; }

 private:
  std::shared_ptr<SharedAiActivity> activity_;
  std::shared_ptr<std::atomic<bool>> cancel_flag_;
};

Result<void> ensure_not_closing(const AiBackend& ai);
// Admitted beside a running generation; refused only while closing.
Result<SettingsChangeGuard> begin_settings_change(const AiBackend& ai);
// Refused while closing, while a generation runs and while another account operation runs.
Result<AccountOperationGuard> begin_account_operation(const AiBackend& ai);
// The one generation; refused while closing, while one runs and during an account operation.
Result<GenerationSlot> take_generation_slot(const AiBackend& ai, std::string_view request_id);
// The maker-session epoch; refused while closing and during an account operation.
Result<std::uint64_t> session_epoch(const AiBackend& ai);

// Raises the active generation's flag when its id matches, then cancels the registry entries
// carrying the id (also when the activity lock is broken).
void cancel_request(const AiBackend& ai, std::string_view request_id);
void cancel_all_ai_requests(const AiBackend& ai);

// The close protocol's hooks. Begin marks the record closing for `epoch` (replacing an earlier
// mark), raises the maker-session epoch and cancels all AI work; end removes the mark only when
// it carries `epoch`. Neither fails nor waits.
void begin_ai_closing(const AiBackend& ai, std::uint64_t epoch);
void end_ai_closing(const AiBackend& ai, std::uint64_t epoch);

// Whether the AI has settled for the close attempt `epoch`: nothing runs any more, something still
// runs, the record is no longer marked for that attempt, or its lock is broken. One look; it
// neither waits nor changes anything.
enum class AiSettling { settled, busy, stale, unavailable };
AiSettling ai_settling(const AiBackend& ai, std::uint64_t epoch);

}  // namespace penwise
