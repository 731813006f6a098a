/*
 * Runs the help and reference requests: one shared registry of active and cancelled ids, one path
 * for sending, and the sentences shown when something fails. send_help_request registers the id,
 * sends with a watcher beside it that turns a cancel into a stop of the HTTP exchange, and has
 * read_help_reply judge the outcome. The guard from registration holds the request's place until
 * the coroutine ends. Cancelling and closing a window touch only the registry and its signals,
 * under its lock, and the watchers carry them to the running exchanges.
 */
#include "help/help_commands.h"

#include "app/build_config.h"
#include "app/window_guard.h"
#include "platform/crypto.h"
#include "platform/text.h"
#include "platform/utf16.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>

#include <algorithm>
#include <cstring>
#include <functional>
#include <stop_token>
#include <utility>

namespace penwise {

namespace {

constexpr std::size_t kMaxRequestIdBytes = 100;

std::size_t process_seed() {
  // Drawn once, on first use, and then fixed: the hash of a key must not change while a map holds
  // it.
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

bool is_success(int status) { return status >= 200 && status <= 299; }

bool is_media_name_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Ends the exchange once the request's cancel signal turns true; ends itself when `ended` stops.
base::Task<void> stop_when_cancelled(std::shared_ptr<const HelpCancelSignal> signal, std::stop_source exchange,
                                     std::stop_token ended) {
  for (;;) {
    // The version read with the value goes to changed(), so that the wait is for a change after
    // this very reading.
    const auto [cancelled, version] = signal->get();
    if (cancelled) {
      exchange.request_stop();
      co_return;
    }
    auto waiting = signal->changed(version, ended);
    if (!co_await std::move(waiting)) co_return;
  }
}

// The status and the content type decide before the body does.
std::optional<Failure> refused_head(HelpRequestKind kind, int status, const platform::HttpHeaders& headers) {
  // The status goes first, so a 503 with an HTML page is reported as unavailable with its number,
  // not as an invalid reply.
  if (!is_success(status)) {
    return status == 429 ? fail(rate_limited_text(kind)) : fail(unavailable_text(kind, status));
  }
  if (!is_json_content_type(headers)) return fail(invalid_reply_text(kind));
  return std::nullopt;
}

}  // namespace

Result<boost::json::value> read_help_reply(HelpRequestKind kind, const platform::HttpResult& sent) {
  if (!sent.ok()) {
    const platform::HttpError& error = sent.error();
    // A cancel is reported as such even if a status had already arrived.
    if (error.kind == platform::HttpErrorKind::cancelled) return fail(cancelled_text(kind));
    // An error that carries a status is judged by its head before its kind: a 429 whose body then
    // timed out reads as the rate limit, not as the deadline. A 2xx head with a JSON type falls
    // through to the switch.
    if (error.status != 0) {
      if (auto refused = refused_head(kind, error.status, error.headers)) return *refused;
    }
    switch (error.kind) {
      case platform::HttpErrorKind::timeout:
        return fail(deadline_text(kind));
      case platform::HttpErrorKind::cap_exceeded:
        return fail(invalid_reply_text(kind));
      default:
        return fail(cannot_connect_text(kind));
    }
  }
  const platform::HttpReply& reply = sent.reply();
  if (auto refused = refused_head(kind, reply.status, reply.headers)) return *refused;
  boost::system::error_code error;
  // With an error code, parse() reports bad syntax through `error` instead of throwing.
  boost::json::value parsed = boost::json::parse(reply.body, error);
  if (error) return fail(invalid_reply_text(kind));
  return parsed;
}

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

std::string_view deadline_text(HelpRequestKind kind) {
  return kind == HelpRequestKind::help ? "Yardım asistanı zamanında yanıt vermedi. Daha sonra tekrar deneyin."
                                       : "Kaynak araması zamanında tamamlanmadı. Daha sonra tekrar deneyin.";
}

std::string_view rate_limited_text(HelpRequestKind kind) {
  return kind == HelpRequestKind::help ? "Yardım için soru sınırına ulaşıldı. Bir dakika sonra tekrar deneyin."
                                       : "Kaynak arama sınırına ulaşıldı. Biraz bekleyip tekrar deneyin.";
}

std::string unavailable_text(HelpRequestKind kind, int status) {
  const std::string number = std::to_string(status);
  return kind == HelpRequestKind::help
             ? "Yardım hizmeti şu anda kullanılamıyor (HTTP " + number + "). Daha sonra tekrar deneyin."
             : "Kaynak hizmeti şu anda kullanılamıyor (HTTP " + number + ").";
}

std::string_view invalid_reply_text(HelpRequestKind kind) {
  return kind == HelpRequestKind::help ? "Yardım hizmetinden geçerli bir yanıt alınamadı."
                                       : "Kaynak hizmetinden geçerli bir yanıt alınamadı.";
}

// The most requests of one kind that may be active at once: a second help question or a fourth
// reference search is refused as busy.
std::size_t running_limit(HelpRequestKind kind) { return kind == HelpRequestKind::help ? 1 : 3; }

bool is_help_request_id(std::string_view id) {
  return !id.empty() && id.size() <= kMaxRequestIdBytes && std::all_of(id.begin(), id.end(), is_id_character);
}

std::size_t HelpRequestKeyHash::operator()(const HelpRequestKey& key) const {
  const std::size_t id_hash = std::hash<std::string_view>{}(key.id);
  // Mixes the seed and the kind in, so that the buckets of a run cannot be predicted from the ids.
  std::size_t mixed = (id_hash ^ process_seed()) * 0x9E3779B97F4A7C15ull;
  // Folds the high bits back into the low ones, since a multiplication carries only upwards, and
  // adds the kind so that one id used for both kinds hashes differently.
  return mixed ^ (static_cast<std::size_t>(key.kind) + (mixed >> 29));
}

HelpServices build_help_services() {
  return HelpServices{
      .help_base = std::string(build::kServiceBaseAddress),
      .dictionary_base = std::string(build::kDictionaryBaseAddress),
      .encyclopedia_base = std::string(build::kEncyclopediaBaseAddress),
      .license_address = std::string(build::kReferenceLicenseAddress),
      .ca_file = std::nullopt,
      .opener = std::make_shared<platform::ProcessOpener>(),
      .timings = {},
  };
}

HelpBackend new_help_backend(HelpServices services) {
  platform::HttpClientConfig config;
  config.connect_limit = services.timings.connect_limit;
  config.user_agent =
      "Penwise/" + std::string(build::kVersion) + " (" + std::string(build::kServiceBaseAddress) + ")";
  config.ca_file = services.ca_file;
  // `services` is moved last, after the config has taken its copies. A null client is not refused
  // here; help_client and send_help_request answer it with the connection sentence.
  return HelpBackend{
      .client = platform::HttpClient::create(std::move(config)),
      .registry = std::make_shared<SharedHelpRegistry>(std::in_place),
      .services = std::move(services),
  };
}

HelpRequestGuard::~HelpRequestGuard() {
  // Frees the place that register_help_request counted, on whichever path the request ended.
  if (registry_) release_help_request(*registry_, kind_, id_);
}

Result<std::shared_ptr<platform::HttpClient>> help_client(const HelpBackend& help, HelpRequestKind kind) {
  if (!help.client) return fail(cannot_connect_text(kind));
  return help.client;
}

Result<HelpRequestGuard> register_help_request(const HelpBackend& help, HelpRequestKind kind, std::string id) {
  // The lock is held from the checks to the insertion, so two requests arriving together cannot
  // both take the last place.
  auto locked = help.registry->lock();
  if (!locked) return fail(cannot_connect_text(kind));
  HelpRegistry& registry = **locked;
  if (registry.closing) return fail(kWindowClosing);
  HelpRequestKey key{kind, std::move(id)};
  // A cancel can overtake the request it is meant for; cancel_help_request then leaves the id
  // here. Finding it refuses the request and uses the entry up, so a later request with the same
  // id may run.
  const auto waiting = std::find(registry.recently_cancelled.begin(), registry.recently_cancelled.end(), key);
  if (waiting != registry.recently_cancelled.end()) {
    registry.recently_cancelled.erase(waiting);
    return fail(cancelled_text(kind));
  }
  const auto same_kind = std::count_if(registry.active.begin(), registry.active.end(),
                                       [kind](const auto& entry) { return entry.first.kind == kind; });
  // An id already active for this kind is refused even below the limit, because the key must lead
  // to a single signal.
  if (registry.active.contains(key) || static_cast<std::size_t>(same_kind) >= running_limit(kind)) {
    return fail(busy_text(kind));
  }
  auto signal = std::make_shared<HelpCancelSignal>(false);
  // The map gets its own copy of the key, which is why the id can be moved into the guard on the
  // next line.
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
    // The entry stays in the map until the guard releases it, so the place remains taken while the
    // exchange winds down.
    running->second->set(true);
    return;
  }
  // A repeated cancel adds nothing, so it cannot push other ids out of the bounded list.
  if (std::find(registry.recently_cancelled.begin(), registry.recently_cancelled.end(), key) !=
      registry.recently_cancelled.end()) {
    return;
  }
  // At capacity the oldest id is forgotten; a request that arrives for it later runs normally.
  if (registry.recently_cancelled.size() >= kRecentlyCancelledCapacity) registry.recently_cancelled.pop_front();
  registry.recently_cancelled.push_back(std::move(key));
}

void release_help_request(SharedHelpRegistry& registry, HelpRequestKind kind, const std::string& id) {
  auto locked = registry.lock();
  if (!locked) return;
  (*locked)->active.erase(HelpRequestKey{kind, id});
}

void begin_help_closing(const HelpBackend& help, std::uint64_t epoch) {
  // Setting the flag and signalling the active requests happen under one lock, so no request can
  // register between the two and miss its cancel.
  auto locked = help.registry->lock();
  if (!locked) return;
  (*locked)->closing = true;
  (*locked)->close_epoch = epoch;
  for (auto& [key, signal] : (*locked)->active) signal->set(true);
}

void end_help_closing(const HelpBackend& help, std::uint64_t epoch) {
  auto locked = help.registry->lock();
  if (!locked) return;
  // Only the close attempt that is current may reopen the registry: after begin with epoch 1 and
  // then 2, an end with 1 changes nothing and an end with 2 clears the flag.
  if ((*locked)->closing && (*locked)->close_epoch == epoch) (*locked)->closing = false;
}

bool has_control_characters(std::string_view text, bool allow_line_breaks) {
  return std::any_of(text.begin(), text.end(), [allow_line_breaks](char c) {
    // Without the cast a signed char would make the bytes of a letter such as "ç" negative, and so
    // below 0x20.
    const auto byte = static_cast<unsigned char>(c);
    if (allow_line_breaks && (c == '\t' || c == '\n' || c == '\r')) return false;
    return byte < 0x20 || byte == 0x7F;
  });
}

bool valid_text(std::string_view text, std::size_t limit, bool allow_line_breaks) {
  // Emptiness is judged on the trimmed text, but the limit counts the UTF-16 units of the text as
  // given, so surrounding white space counts and a character outside the basic plane counts as
  // two.
  return !platform::trim_white_space(text).empty() && platform::utf16_length(text) <= limit &&
         !has_control_characters(text, allow_line_breaks);
}

bool is_json_content_type(const platform::HttpHeaders& headers) {
  const auto value = platform::find_header(headers, "Content-Type");
  // A reply without the header is let through; parsing its body then decides.
  if (!value) return true;
  if (std::any_of(value->begin(), value->end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return c != '\t' && (byte < 0x20 || byte > 0x7E);
      })) {
    return false;
  }
  // Drops the parameters: "application/json; charset=utf-8" leaves "application/json". Without a
  // semicolon find() gives npos and the whole value stays.
  std::string_view media = value->substr(0, value->find(';'));
  const auto is_space = [](char c) { return c == ' ' || c == '\t'; };
  while (!media.empty() && is_space(media.front())) media.remove_prefix(1);
  while (!media.empty() && is_space(media.back())) media.remove_suffix(1);
  const std::string type = platform::ascii_lower(media);
  if (type == "application/json") return true;
  constexpr std::string_view prefix = "application/";
  constexpr std::string_view suffix = "+json";
  // The two parts take 12 and 5 bytes, so "application/+json" with its 17 is refused for having no
  // name between them. The test also keeps the subtraction below from wrapping;
  // "application/problem+json" has 24 bytes and leaves the 7 of "problem".
  if (type.size() <= prefix.size() + suffix.size() || !type.starts_with(prefix) || !type.ends_with(suffix)) {
    return false;
  }
  const std::string_view name = std::string_view(type).substr(prefix.size(), type.size() - prefix.size() - suffix.size());
  return std::all_of(name.begin(), name.end(), is_media_name_character);
}

base::Task<Result<boost::json::value>> send_help_request(HelpBackend help, HelpRequestKind kind, std::string id,
                                                         platform::HttpRequest request) {
  auto guard = register_help_request(help, kind, std::move(id));
  if (!guard) co_return guard.failure();
  if (!help.client) co_return fail(cannot_connect_text(kind));
  // Catches a cancel or a window close that came right after registration, before anything is
  // sent.
  if (guard->cancel_signal().get().first) co_return fail(cancelled_text(kind));

  // `exchange` ends the HTTP call when the request is cancelled; `watching` ends the watcher when
  // the call is over.
  std::stop_source exchange;
  std::stop_source watching;
  request.stop = exchange.get_token();
  request.total_limit =
      kind == HelpRequestKind::help ? help.services.timings.help_deadline : help.services.timings.reference_deadline;
  request.body_cap = kHelpReplyCap;
  request.error_body_cap.reset();
  const auto executor = co_await boost::asio::this_coro::executor;
  auto watcher = stop_when_cancelled(guard->shared_cancel_signal(), exchange, watching.get_token());
  // Nobody awaits the watcher, and it may outlast this coroutine for a moment, so it holds the
  // signal through a shared pointer and has its own stop source and token.
  boost::asio::co_spawn(executor, std::move(watcher), boost::asio::detached);
  auto sending = help.client->send(std::move(request));
  const platform::HttpResult sent = co_await std::move(sending);
  // Without this the watcher would go on waiting for a signal that may never change again.
  watching.request_stop();
  Result<boost::json::value> answer = read_help_reply(kind, sent);
  // A cancel that came while the reply was being read still wins over the reply.
  if (guard->cancel_signal().get().first) co_return fail(cancelled_text(kind));
  co_return answer;
}

boost::json::value envelope_help_result(const Result<boost::json::value>& result) {
  if (result) return boost::json::object{{"ok", true}, {"value", *result}};
  // A failure travels as an ordinary value, for example {"ok": false, "error": {"message":
  // "..."}}.
  return boost::json::object{{"ok", false}, {"error", boost::json::object{{"message", result.error()}}}};
}

Result<boost::json::value> cancel_help(const HelpBackend& help, std::string_view id) {
  // The reply is null whether the id was running, not yet seen or malformed, so the page cannot
  // tell these apart.
  cancel_help_request(help, HelpRequestKind::help, id);
  return boost::json::value(nullptr);
}

Result<boost::json::value> cancel_reference(const HelpBackend& help, std::string_view id) {
  cancel_help_request(help, HelpRequestKind::reference, id);
  return boost::json::value(nullptr);
}

}  // namespace penwise
