#include "ai/catalog.h"

#include "ai/api_errors.h"
#include "ai/endpoints.h"
#include "ai/generation_request.h"
#include "ai/local_runtime.h"
#include "ai/pattern_cache.h"
#include "platform/text.h"
#include "platform/utf16.h"

#include <algorithm>
#include <unordered_map>

namespace penwise {

namespace {

constexpr std::size_t kMaxPages = 10;
constexpr std::size_t kMaxEntries = 10'000;
constexpr std::size_t kPageCap = 2'000'000;
constexpr std::size_t kMaxLabel = 300;
constexpr std::string_view kAnthropicPageSize = "1000";

// Image, transcription, video, computer-use and deep-research models.
constexpr std::string_view kExcludedFamilies =
    R"re((?i)^(?:openrouter/)?(?:openai/)?(?:gpt-image(?:-|$)|chatgpt-image(?:-|$)|gpt-(?:4o-(?:mini-)?transcribe|transcribe|live-transcribe)(?:-|$)|sora(?:-|$)|computer-use(?:-|$)|(?:o3|o4-mini)-deep-research(?:-|$)))re";
// Embedding, speech, image, moderation and realtime families.
constexpr std::string_view kExcludedWords =
    R"re((?i)(?:^|[/_-])(?:embedding|embeddings|whisper|tts|dall-e|moderation|realtime)(?:[/_-]|$))re";

// A provider's text shown as it is: trimmed, not empty, at most 300 code units, no control
// character.
std::optional<std::string_view> usable_label(const boost::json::value* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const std::string_view text = platform::trim_white_space(value->get_string());
  if (text.empty() || platform::utf16_length(text) > kMaxLabel) return std::nullopt;
  const bool control = std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
  if (control) return std::nullopt;
  return text;
}

bool array_holds_text(const boost::json::value& array, std::string_view text) {
  return std::any_of(array.get_array().begin(), array.get_array().end(),
                     [&](const boost::json::value& element) { return element.is_string() && element.get_string() == text; });
}

std::optional<boost::json::object> catalog_entry(const boost::json::value& raw, const std::unordered_set<std::string>* available_ids) {
  if (!raw.is_object()) return std::nullopt;
  const boost::json::object& fields = raw.get_object();
  const boost::json::value* id_value = fields.if_contains("id");
  if (id_value == nullptr || !is_valid_model_id(*id_value)) return std::nullopt;
  const std::string_view id = id_value->get_string();
  if (is_reserved_model_id(id)) return std::nullopt;
  if (const boost::json::value* type = fields.if_contains("model_type"); type != nullptr && type->is_string() &&
                                                                   type->get_string() != "chat") {
    return std::nullopt;
  }
  if (const boost::json::value* architecture = fields.if_contains("architecture"); architecture != nullptr &&
                                                                           architecture->is_object()) {
    const boost::json::value* modalities = architecture->get_object().if_contains("output_modalities");
    if (modalities != nullptr && modalities->is_array() && !array_holds_text(*modalities, "text")) return std::nullopt;
  }
  if (cached_regex(kExcludedFamilies).search(id) || cached_regex(kExcludedWords).search(id)) return std::nullopt;

  const boost::json::value* name_member = fields.contains("name") ? fields.if_contains("name") : fields.if_contains("display_name");
  const std::string_view name = usable_label(name_member).value_or(id);

  bool available = true;
  if (const boost::json::value* flag = fields.if_contains("available"); flag != nullptr && flag->is_bool() && !flag->get_bool()) {
    available = false;
  } else if (const boost::json::value* deprecated = fields.if_contains("deprecated"); deprecated != nullptr && deprecated->is_bool()) {
    available = !deprecated->get_bool();
  }
  if (available_ids != nullptr && !available_ids->contains(std::string(id))) available = false;

  boost::json::object entry{{"id", id}, {"name", name}, {"available", available}};
  if (!available) entry["description"] = usable_label(fields.if_contains("unavailable_reason")).value_or(kModelUnavailable);
  return entry;
}

boost::json::array mode_entries(std::string_view provider) {
  if (provider == "gateway") {
    return boost::json::array{
        boost::json::object{{"id", "router"},
                     {"name", "Router"},
                     {"description", "Gateway, kullanılabilir modeller arasından otomatik seçer."}},
        boost::json::object{{"id", "connector"},
                     {"name", "Connector"},
                     {"description", "Seçtiğiniz model kullanılır; başka modele geçilmez."}},
    };
  }
  return boost::json::array{boost::json::object{
      {"id", "direct"}, {"name", "Doğrudan"}, {"description", "Seçtiğiniz sağlayıcı modeline doğrudan bağlanır."}}};
}

// One GET of the load: the reply's status and JSON object, or the sentence that ends the load.
base::Task<Result<ApiReply>> fetch_listing(ResolvedConnection connection, ProviderContext context, platform::Url url,
                                           std::stop_token stop, bool gateway_catalog) {
  auto client = shared_http_client(*context.requests);
  if (!client) co_return client.failure();
  auto headers = auth_headers(connection);
  if (!headers) co_return headers.failure();
  platform::HttpRequest request;
  request.url = url.href();
  request.headers = std::move(headers).value();
  request.stop = stop;
  cap_reply(request, kPageCap);
  auto sending = (*client)->send(std::move(request));
  const platform::HttpResult sent = co_await std::move(sending);
  const int status = sent ? sent.reply().status : sent.error().status;
  if (status == 0) co_return fail(kApiUnreachable);
  if (gateway_catalog && (status == 404 || status == 405)) co_return ApiReply{status, {}, {}};
  if (!gateway_catalog && connection.id == kAccountConnectionId && status == 401) co_return fail(kSessionExpired);
  co_return read_api_response(sent, connection.provider);
}

}  // namespace

boost::json::array collect_catalog_models(const boost::json::array& entries, const std::unordered_set<std::string>* available_ids) {
  boost::json::array models;
  std::unordered_map<std::string, std::size_t> positions;
  for (const boost::json::value& raw : entries) {
    std::optional<boost::json::object> entry = catalog_entry(raw, available_ids);
    if (!entry) continue;
    std::string id(entry->at("id").get_string());
    const auto [found, inserted] = positions.try_emplace(std::move(id), models.size());
    if (inserted) {
      models.emplace_back(std::move(*entry));
    } else {
      models[found->second] = std::move(*entry);
    }
  }
  return models;
}

base::Task<Result<boost::json::object>> load_model_catalog(ResolvedConnection connection, ProviderContext context,
                                                    std::stop_token stop) {
  const bool anthropic = connection.provider == "anthropic";
  const bool gateway = connection.provider == "gateway";
  auto first_page = endpoint_url(connection, "models");
  if (!first_page) co_return first_page.failure();
  platform::Url page_url = *first_page;
  if (anthropic) append_query_pair(page_url, "limit", kAnthropicPageSize);

  boost::json::array gathered;
  for (std::size_t page = 1;; ++page) {
    auto fetching = fetch_listing(connection, context, page_url, stop, false);
    Result<ApiReply> reply = co_await std::move(fetching);
    if (!reply) co_return reply.failure();
    boost::json::value* data = reply->body.if_contains("data");
    if (data == nullptr || !data->is_array()) co_return fail(kCatalogUnsupported);
    if (gathered.size() + data->get_array().size() > kMaxEntries) co_return fail(kCatalogTooLarge);
    for (boost::json::value& entry : data->get_array()) gathered.push_back(std::move(entry));
    if (!anthropic) break;
    const boost::json::value* more = reply->body.if_contains("has_more");
    if (more == nullptr || !more->is_bool() || !more->get_bool()) break;
    const boost::json::value* last_id = reply->body.if_contains("last_id");
    if (page == kMaxPages || last_id == nullptr || !is_valid_model_id(*last_id)) co_return fail(kCatalogPagesIncomplete);
    page_url = *first_page;
    append_query_pair(page_url, "limit", kAnthropicPageSize);
    append_query_pair(page_url, "after_id", last_id->get_string());
  }
  boost::json::array models = collect_catalog_models(gathered, nullptr);

  if (gateway) {
    auto catalog_url = endpoint_url(connection, "catalog");
    if (!catalog_url) co_return catalog_url.failure();
    append_query_pair(*catalog_url, "show_all", "true");
    auto fetching = fetch_listing(connection, context, *catalog_url, stop, true);
    Result<ApiReply> reply = co_await std::move(fetching);
    if (!reply) co_return reply.failure();
    if (reply->status != 404 && reply->status != 405) {
      const boost::json::value* listed = reply->body.if_contains("models");
      if (listed == nullptr || !listed->is_array() || listed->get_array().size() > kMaxEntries) {
        co_return fail(kCatalogUnsupported);
      }
      std::unordered_set<std::string> available_ids;
      for (const boost::json::value& model : models) {
        if (model.at("available").get_bool()) available_ids.emplace(model.at("id").get_string());
      }
      boost::json::array merged = collect_catalog_models(listed->get_array(), &available_ids);
      std::unordered_set<std::string> in_catalog;
      for (const boost::json::value& model : merged) in_catalog.emplace(model.at("id").get_string());
      for (boost::json::value& model : models) {
        if (!in_catalog.contains(std::string(model.at("id").get_string()))) merged.push_back(std::move(model));
      }
      if (merged.size() > kMaxEntries) co_return fail(kCatalogTooLarge);
      models = std::move(merged);
    }
  }

  boost::json::object catalog{{"connectionId", connection.id}, {"models", std::move(models)}, {"modes", mode_entries(connection.provider)}};
  auto probing = probe_local_runtime(connection, context, stop);
  if (std::optional<boost::json::object> runtime = co_await std::move(probing)) catalog["localRuntime"] = std::move(*runtime);
  const bool exempt = is_local_runtime(connection, catalog, context.local_runtime_port);
  boost::json::value answer(std::move(catalog));
  if (auto guarded = guard_key_echo(answer, connection, exempt); !guarded) co_return guarded.failure();
  co_return std::move(answer.get_object());
}

}  // namespace penwise
