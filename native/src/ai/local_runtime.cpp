/*
 * Finds out whether a custom connection points at an Ollama server on this machine and asks that
 * server about itself. Requests go through local_runtime_request, which has local_runtime_base
 * approve the address first, so none leaves for another host or port. The probe yields an object
 * with kind, version and loaded models; is_local_runtime later recognises such an object in a
 * catalogue's localRuntime member without any traffic. Trouble along the way shows as an empty
 * optional, an empty array or false, not as a sentence.
 */
#include "ai/local_runtime.h"

#include "ai/api_request.h"
#include "ai/endpoints.h"
#include "ai/generation_request.h"
#include "ai/pattern_cache.h"

#include <boost/json/array.hpp>
#include <boost/json/serialize.hpp>

#include <unordered_set>

namespace penwise {

namespace {

constexpr std::size_t kRuntimeReplyCap = 64'000;
constexpr std::size_t kMaxLoadedModels = 10'000;
constexpr std::uint64_t kMaxContextLength = 16'777'216;
// Five minutes, reported in the probe's result for generations. The requests made here are bound
// by the context's local_runtime_limit instead.
constexpr std::int64_t kGenerationTimeoutMs = 300'000;
// [0-9] rather than \d: the page's \d takes ASCII digits only.
constexpr std::string_view kVersionPattern = R"re(^[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}(?:[-+][a-zA-Z0-9.-]{1,40})?$)re";

// A JSON number written as a whole number (no fraction, no exponent) from 1 to the limit.
std::optional<std::int64_t> context_length(const boost::json::value* value) {
  // Boost.JSON parses 8192 as int64 but 8192.0 and 8e3 as double, which neither branch takes. Its
  // parser uses uint64 only for numbers too large for int64, so the second branch matters for
  // values set as unsigned in code.
  if (value == nullptr) return std::nullopt;
  if (value->is_int64() && value->get_int64() >= 1 &&
      static_cast<std::uint64_t>(value->get_int64()) <= kMaxContextLength) {
    return value->get_int64();
  }
  if (value->is_uint64() && value->get_uint64() >= 1 && value->get_uint64() <= kMaxContextLength) {
    return static_cast<std::int64_t>(value->get_uint64());
  }
  return std::nullopt;
}

boost::json::array loaded_models(const std::optional<boost::json::object>& reply) {
  boost::json::array loaded;
  if (!reply) return loaded;
  const boost::json::value* models = reply->if_contains("models");
  // A list over the cap yields an empty array, not its first 10,000 entries.
  if (models == nullptr || !models->is_array() || models->get_array().empty() ||
      models->get_array().size() > kMaxLoadedModels) {
    return loaded;
  }
  // Holds views into the strings of `reply`, which outlives the set.
  std::unordered_set<std::string_view> taken;
  for (const boost::json::value& entry : models->get_array()) {
    if (!entry.is_object()) continue;
    const boost::json::object& fields = entry.get_object();
    // "name" counts only when "model" is absent; an invalid "model" drops the entry even beside a
    // good "name".
    const boost::json::value* id = fields.contains("model") ? fields.if_contains("model") : fields.if_contains("name");
    if (id == nullptr || !is_valid_model_id(*id)) continue;
    const auto length = context_length(fields.if_contains("context_length"));
    // The length is tested before the id is taken, so an entry without a usable length doesn't
    // block a later one with the same id. Among usable duplicates the first wins.
    if (!length || !taken.insert(std::string_view(id->get_string())).second) continue;
    loaded.push_back(boost::json::object{{"id", id->get_string()}, {"contextLength", *length}});
  }
  return loaded;
}

// Compares kind as well as value: a wanted false matches neither 0 nor the string "false".
bool array_holds(const boost::json::value* value, const boost::json::value& wanted) {
  if (value == nullptr || !value->is_array()) return false;
  for (const boost::json::value& element : value->get_array()) {
    if (element == wanted) return true;
  }
  return false;
}

}  // namespace

std::optional<platform::Url> local_runtime_base(const ResolvedConnection& connection, std::uint16_t port) {
  auto address = endpoint_url(connection, "models");
  if (!address || connection.provider != "custom") return std::nullopt;
  const std::string& host = address->host;
  // Compares the host as text with no lookup, so another name that resolves to this machine
  // doesn't qualify. The IPv6 loopback is accepted with and without brackets.
  if (host != "localhost" && host != "127.0.0.1" && host != "[::1]" && host != "::1") return std::nullopt;
  if (address->port != port) return std::nullopt;
  // The path is judged on the base address as given, since `address` was built for the models
  // endpoint. Trailing slashes don't matter: "/v1/" becomes "/v1" and passes, "/api" does not.
  const std::optional<platform::Url> given = platform::parse_url(connection.base_url);
  if (!given) return std::nullopt;
  std::string_view path = given->path;
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (!path.empty() && path != "/v1") return std::nullopt;
  // `host` refers into `address`, so it must not be read after this move.
  platform::Url root = std::move(*address);
  root.path = "/";
  root.query.reset();
  return root;
}

// The body decides the method: POST with JSON when there is one, otherwise GET. An address that
// isn't local, a missing client and a failed exchange all give the same empty result, so a caller
// can't tell them apart.
base::Task<std::optional<boost::json::object>> local_runtime_request(ResolvedConnection connection,
                                                                     ProviderContext context, std::string path,
                                                                     std::optional<boost::json::value> body,
                                                                     std::stop_token stop) {
  std::optional<platform::Url> address = local_runtime_base(connection, context.local_runtime_port);
  if (!address) co_return std::nullopt;
  auto client = shared_http_client(*context.requests);
  if (!client) co_return std::nullopt;
  address->path = std::move(path);
  platform::HttpRequest request;
  request.url = address->href();
  if (body) {
    request.method = platform::HttpMethod::post;
    request.headers = {{"content-type", "application/json"}};
    request.body = boost::json::serialize(*body);
  } else {
    request.headers = {{"accept-encoding", "identity"}};
  }
  request.total_limit = context.local_runtime_limit;
  request.stop = stop;
  auto sending = send_api_request(*client, std::move(request), kRuntimeReplyCap, connection.provider);
  Result<ApiReply> reply = co_await std::move(sending);
  if (!reply) co_return std::nullopt;
  co_return std::move(reply->body);
}

// Needs three numeric parts, with an optional suffix: "0.5.7" and "0.12.0-rc1" match, "v0.5.7" and
// "0.5" do not.
bool is_runtime_version(std::string_view version) { return cached_regex(kVersionPattern).search(version); }

base::Task<std::optional<boost::json::object>> probe_local_runtime(ResolvedConnection connection,
                                                                   ProviderContext context, std::stop_token stop) {
  auto asking_version = local_runtime_request(connection, context, "/api/version", std::nullopt, stop);
  const std::optional<boost::json::object> about = co_await std::move(asking_version);
  if (!about) co_return std::nullopt;
  const boost::json::value* version = about->if_contains("version");
  // A proper version is what identifies the runtime, so nothing more is asked without one.
  // `version` points into `about`, which must stay alive until the result is built after the
  // second wait.
  if (version == nullptr || !version->is_string() || !is_runtime_version(version->get_string())) co_return std::nullopt;
  auto asking_loaded = local_runtime_request(connection, context, "/api/ps", std::nullopt, stop);
  const std::optional<boost::json::object> running = co_await std::move(asking_loaded);
  // A failed "/api/ps" doesn't undo the identification; the runtime is then reported with an empty
  // loadedModels.
  co_return boost::json::object{{"kind", "ollama"},
                                {"version", version->get_string()},
                                {"generationTimeoutMs", kGenerationTimeoutMs},
                                {"loadedModels", loaded_models(running)}};
}

base::Task<bool> local_model_can_stop_thinking(ResolvedConnection connection, ProviderContext context,
                                               std::string model_id, std::stop_token stop) {
  auto showing = local_runtime_request(connection, context, "/api/show",
                                       boost::json::value(boost::json::object{{"model", model_id}}), stop);
  const std::optional<boost::json::object> shown = co_await std::move(showing);
  // False covers "could not find out" as well as "no".
  if (!shown) co_return false;
  const boost::json::value* thinking = shown->if_contains("thinking");
  const boost::json::value* values =
      thinking != nullptr && thinking->is_object() ? thinking->get_object().if_contains("values") : nullptr;
  // Either sign is enough: false listed among the thinking values, or "thinking" among the
  // capabilities. A model showing only "completion" as a capability and no thinking values gives
  // false.
  co_return array_holds(values, boost::json::value(false)) ||
      array_holds(shown->if_contains("capabilities"), boost::json::value("thinking"));
}

bool is_local_runtime(const ResolvedConnection& connection, const boost::json::object& catalog, std::uint16_t port) {
  // The connection is checked again, so a catalogue that carries a localRuntime member doesn't
  // count for a connection whose address is not the local one.
  if (!local_runtime_base(connection, port)) return false;
  const boost::json::value* runtime = catalog.if_contains("localRuntime");
  if (runtime == nullptr || !runtime->is_object()) return false;
  const boost::json::value* kind = runtime->get_object().if_contains("kind");
  const boost::json::value* version = runtime->get_object().if_contains("version");
  return kind != nullptr && kind->is_string() && kind->get_string() == "ollama" && version != nullptr &&
         version->is_string() && is_runtime_version(version->get_string());
}

}  // namespace penwise
