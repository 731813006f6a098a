#include "help/help_commands.h"

#include "app/build_config.h"
#include "app/window_guard.h"
#include "platform/crypto.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace penwise {

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kMaxRequestIdBytes = 100;

std::size_t process_seed() {
  static const std::size_t seed = [] {
    const std::string bytes = platform::random_bytes(sizeof(std::size_t));
    std::size_t value = 0;
    std::memcpy(&value, bytes.data(), sizeof value);
    return value;
  }();
  return seed;
}

bool is_id_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

std::string_view cannot_connect_text(HelpRequestKind kind) {
  return kind == HelpRequestKind::help
             ? "Yardım asistanına bağlanılamadı. İnternet bağlantınızı kontrol edip tekrar deneyin."
             : "Kaynak hizmetine bağlanılamadı. İnternet bağlantınızı kontrol edip tekrar deneyin.";
}

std::string_view busy_text(HelpRequestKind kind) {
  return kind == HelpRequestKind::help ? "Önce devam eden yardım sorusunu bekle veya iptal et."
                                       : "Devam eden kaynak aramasını bekle veya iptal et.";
}

std::string_view cancelled_text(HelpRequestKind kind) {
  return kind == HelpRequestKind::help ? "Yardım isteği iptal edildi." : "Kaynak araması iptal edildi.";
}

std::size_t running_limit(HelpRequestKind kind) { return kind == HelpRequestKind::help ? 1 : 3; }

bool is_help_request_id(std::string_view id) {
  return !id.empty() && id.size() <= kMaxRequestIdBytes && std::all_of(id.begin(), id.end(), is_id_character);
}

std::size_t HelpRequestKeyHash::operator()(const HelpRequestKey& key) const {
  const std::size_t id_hash = std::hash<std::string_view>{}(key.id);
  // Mixes the seed and the kind in, so that the buckets of a run cannot be predicted from the ids.
  std::size_t mixed = (id_hash ^ process_seed()) * 0x9E3779B97F4A7C15ull;
  return mixed ^ (static_cast<std::size_t>(key.kind) + (mixed >> 29));
}

HelpBackend new_help_backend() {
  platform::HttpClientConfig config;
  config.connect_limit = 8s;
  config.user_agent =
      "Penwise/" + std::string(build::kVersion) + " (" + std::string(build::kServiceBaseAddress) + ")";
  return HelpBackend{
      .client = platform::HttpClient::create(std::move(config)),
      .registry = std::make_shared<SharedHelpRegistry>(std::in_place),
  };
}

HelpRequestGuard::~HelpRequestGuard() {
  if (registry_) release_help_request(*registry_, kind_, id_);
}

Result<std::shared_ptr<platform::HttpClient>> help_client(const HelpBackend& help, HelpRequestKind kind) {
  if (!help.client) return fail(cannot_connect_text(kind));
  return help.client;
}

Result<HelpRequestGuard> register_help_request(const HelpBackend& help, HelpRequestKind kind, std::string id) {
  auto locked = help.registry->lock();
  if (!locked) return fail(cannot_connect_text(kind));
  HelpRegistry& registry = **locked;
  if (registry.closing) return fail(kWindowClosing);
  HelpRequestKey key{kind, std::move(id)};
  const auto waiting = std::find(registry.recently_cancelled.begin(), registry.recently_cancelled.end(), key);
  if (waiting != registry.recently_cancelled.end()) {
    registry.recently_cancelled.erase(waiting);
    return fail(cancelled_text(kind));
  }
  const auto same_kind = std::count_if(registry.active.begin(), registry.active.end(),
                                       [kind](const auto& entry) { return entry.first.kind == kind; });
  if (registry.active.contains(key) || static_cast<std::size_t>(same_kind) >= running_limit(kind)) {
    return fail(busy_text(kind));
  }
  auto signal = std::make_shared<HelpCancelSignal>(false);
  registry.active.emplace(key, signal);
  return HelpRequestGuard(help.registry, kind, std::move(key.id), std::move(signal));
}

void cancel_help_request(const HelpBackend& help, HelpRequestKind kind, std::string_view id) {
  if (!is_help_request_id(id)) return;
  auto locked = help.registry->lock();
  if (!locked) return;
  HelpRegistry& registry = **locked;
  HelpRequestKey key{kind, std::string(id)};
  if (const auto running = registry.active.find(key); running != registry.active.end()) {
    running->second->set(true);
    return;
  }
  if (std::find(registry.recently_cancelled.begin(), registry.recently_cancelled.end(), key) !=
      registry.recently_cancelled.end()) {
    return;
  }
  if (registry.recently_cancelled.size() >= kRecentlyCancelledCapacity) registry.recently_cancelled.pop_front();
  registry.recently_cancelled.push_back(std::move(key));
}

void release_help_request(SharedHelpRegistry& registry, HelpRequestKind kind, const std::string& id) {
  auto locked = registry.lock();
  if (!locked) return;
  (*locked)->active.erase(HelpRequestKey{kind, id});
}

void begin_help_closing(const HelpBackend& help, std::uint64_t epoch) {
  auto locked = help.registry->lock();
  if (!locked) return;
  (*locked)->closing = true;
  (*locked)->close_epoch = epoch;
  for (auto& [key, signal] : (*locked)->active) signal->set(true);
}

void end_help_closing(const HelpBackend& help, std::uint64_t epoch) {
  auto locked = help.registry->lock();
  if (!locked) return;
  if ((*locked)->closing && (*locked)->close_epoch == epoch) (*locked)->closing = false;
}

Result<boost::json::value> cancel_help(const HelpBackend& help, std::string_view id) {
  cancel_help_request(help, HelpRequestKind::help, id);
  return boost::json::value(nullptr);
}

Result<boost::json::value> cancel_reference(const HelpBackend& help, std::string_view id) {
  cancel_help_request(help, HelpRequestKind::reference, id);
  return boost::json::value(nullptr);
}

}  // namespace penwise
