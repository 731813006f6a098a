/*
 * Loads a connection's model list, filters it into entries and adds routing modes and local
 * runtime details. Anthropic lists are followed page by page, while other providers are read once.
 * For the gateway a second listing is merged in, with the first one deciding which models can be
 * used. The result passes the key echo guard last, after everything from outside has been added. A
 * failure of either listing or of the guard ends the load, and no partial catalogue is returned.
 */
#include "ai/catalog.h"

#include "ai/api_errors.h"
#include "ai/endpoints.h"
#include "ai/generation_request.h"
#include "ai/local_runtime.h"

#include <unordered_set>

namespace penwise {

namespace {

// Ten pages of the 1000 entries requested per page come to exactly the entry limit of 10'000.
constexpr std::size_t kMaxPages = 10;
constexpr std::size_t kMaxEntries = 10'000;
constexpr std::size_t kPageCap = 2'000'000;
constexpr std::string_view kAnthropicPageSize = "1000";

// The ids are the values a request carries as its mode; chat_completion compares that mode with
// "connector", so the two must stay equal.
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
  // Failures can carry a status too, so it is taken from whichever side is present; 0 stands for
  // no HTTP answer.
  const int status = sent ? sent.reply().status : sent.error().status;
  if (status == 0) co_return fail(kApiUnreachable);
  // A gateway without this listing is not a failure. The reply comes back as a success with an
  // empty body, so the caller must look at the status before it looks for members.
  if (gateway_catalog && (status == 404 || status == 405)) co_return ApiReply{status, {}, {}};
  // This has to come before the general reading of the response, which would otherwise choose the
  // sentence for a 401.
  if (!gateway_catalog && connection.id == kAccountConnectionId && status == 401) co_return fail(kSessionExpired);
  co_return read_api_response(sent, connection.provider);
}

}  // namespace

base::Task<Result<boost::json::object>> load_model_catalog(ResolvedConnection connection, ProviderContext context,
                                                           std::stop_token stop) {
  const bool anthropic = connection.provider == "anthropic";
  const bool gateway = connection.provider == "gateway";
  auto first_page = endpoint_url(connection, "models");
  if (!first_page) co_return first_page.failure();
  // The first address is kept unchanged because later pages are built from it again; appending to
  // the previous page's address would pile up "limit" and "after_id" pairs.
  platform::Url page_url = *first_page;
  if (anthropic) append_query_pair(page_url, "limit", kAnthropicPageSize);

  boost::json::array gathered;
  // The loop has no condition of its own: it ends by a break when the list is complete or by
  // returning a failure.
  for (std::size_t page = 1;; ++page) {
    auto fetching = fetch_listing(connection, context, page_url, stop, false);
    Result<ApiReply> reply = co_await std::move(fetching);
    if (!reply) co_return reply.failure();
    boost::json::value* data = reply->body.if_contains("data");
    if (data == nullptr || !data->is_array()) co_return fail(kCatalogUnsupported);
    // Checked before the entries are added, so the gathered list never grows past the limit.
    if (gathered.size() + data->get_array().size() > kMaxEntries) co_return fail(kCatalogTooLarge);
    // Only the elements of "data" are moved out; "has_more" and "last_id" are separate members and
    // remain readable below.
    for (boost::json::value& entry : data->get_array()) gathered.push_back(std::move(entry));
    if (!anthropic) break;
    const boost::json::value* more = reply->body.if_contains("has_more");
    // Only a boolean true asks for another page; a missing or differently typed value counts as
    // the end of the list.
    if (more == nullptr || !more->is_bool() || !more->get_bool()) break;
    const boost::json::value* last_id = reply->body.if_contains("last_id");
    // A tenth page that still announces more fails the load, as does a cursor that is not a valid
    // model id, so a truncated list is not passed off as complete.
    if (page == kMaxPages || last_id == nullptr || !is_valid_model_id(*last_id))
      co_return fail(kCatalogPagesIncomplete);
    page_url = *first_page;
    append_query_pair(page_url, "limit", kAnthropicPageSize);
    append_query_pair(page_url, "after_id", last_id->get_string());
  }
  // Filtering runs once over all pages, so an id repeated on two pages still gives one entry.
  boost::json::array models = collect_catalog_models(gathered, nullptr);

  if (gateway) {
    auto catalog_url = endpoint_url(connection, "catalog");
    if (!catalog_url) co_return catalog_url.failure();
    append_query_pair(*catalog_url, "show_all", "true");
    auto fetching = fetch_listing(connection, context, *catalog_url, stop, true);
    Result<ApiReply> reply = co_await std::move(fetching);
    if (!reply) co_return reply.failure();
    // With 404 or 405 the models from the first listing stand as they are.
    if (reply->status != 404 && reply->status != 405) {
      const boost::json::value* listed = reply->body.if_contains("models");
      if (listed == nullptr || !listed->is_array() || listed->get_array().size() > kMaxEntries) {
        co_return fail(kCatalogUnsupported);
      }
      // The unchecked reads of "id" and "available" rely on collect_catalog_models writing both
      // into each entry.
      std::unordered_set<std::string> available_ids;
      for (const boost::json::value& model : models) {
        if (model.at("available").get_bool()) available_ids.emplace(model.at("id").get_string());
      }
      // If the first listing has A and B and the catalogue has B and C, this gives B and an
      // unavailable C; the loop below then appends A.
      boost::json::array merged = collect_catalog_models(listed->get_array(), &available_ids);
      std::unordered_set<std::string> in_catalog;
      // The set owns copies of the ids, so it stays valid while the merged array grows and
      // reallocates.
      for (const boost::json::value& model : merged) in_catalog.emplace(model.at("id").get_string());
      for (boost::json::value& model : models) {
        if (!in_catalog.contains(std::string(model.at("id").get_string()))) merged.push_back(std::move(model));
      }
      if (merged.size() > kMaxEntries) co_return fail(kCatalogTooLarge);
      models = std::move(merged);
    }
  }

  boost::json::object catalog{
      {"connectionId", connection.id}, {"models", std::move(models)}, {"modes", mode_entries(connection.provider)}};
  // The presence of this member is what chat_completion later takes as the sign of a local
  // runtime.
  auto probing = probe_local_runtime(connection, context, stop);
  if (std::optional<boost::json::object> runtime = co_await std::move(probing))
    catalog["localRuntime"] = std::move(*runtime);
  // Must be worked out after the runtime details are in place and before the next line moves the
  // catalogue away.
  const bool exempt = is_local_runtime(connection, catalog, context.local_runtime_port);
  boost::json::value answer(std::move(catalog));
  if (auto guarded = guard_key_echo(answer, connection, exempt); !guarded) co_return guarded.failure();
  co_return std::move(answer.get_object());
}

}  // namespace penwise
