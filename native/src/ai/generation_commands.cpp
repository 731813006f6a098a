/*
 * Runs the page's AI commands: generate a text, list a connection's models, cancel a request. A
 * generation checks its ids, takes a slot, resolves the connection, registers itself, reloads the
 * catalogue and then runs the completion under a deadline. Flows remember the settings generation
 * and compare it after their waits, so an answer obtained with outdated settings is dropped. A
 * cancel reaches a generation through the slot's flag before registration and through the registry
 * token after it. The outer functions put the flow's result into the reply envelope.
 */
#include "ai/generation_commands.h"

#include "ai/billing.h"
#include "ai/billing_receipt.h"
#include "ai/catalog.h"
#include "ai/completion.h"
#include "ai/envelope.h"
#include "ai/exchange_report.h"
#include "ai/generation_request.h"
#include "ai/json_members.h"
#include "storage/settings_records.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <algorithm>
#include <optional>
#include <utility>

// GCC 12 at -O2 takes the frames of Boost.Asio's awaitables, which pair their own operator new
// and delete, for a mismatched pair once these flows are inlined into one another.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace penwise {

namespace bj = boost::json;

// Between 1 and 100 ASCII letters, digits, underscores or hyphens: "req_1-a" passes, "req 1" and
// an empty id do not.
bool is_ai_request_id(std::string_view id) {
  return !id.empty() && id.size() <= 100 && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

ProviderContext provider_context(const AiBackend& ai) {
  return ProviderContext{.requests = ai.requests,
                         .local_runtime_port = ai.options->local_runtime_port,
                         .local_runtime_limit = ai.options->local_runtime_limit,
                         .receipt_limit = ai.options->receipt_limit,
                         .wall_clock = ai.options->wall_clock};
}

// The job owns the settings pointer and the id, so it needs nothing of this coroutine's frame. A
// failure from the store keeps its own sentence; an exception, from starting the job or from
// running it, becomes the general one.
base::Task<Result<ResolvedConnection>> blocking_resolve_connection(base::Runtime& runtime,
                                                                   std::shared_ptr<SharedSettingsStore> settings,
                                                                   std::string connection_id) {
  std::optional<Result<ResolvedConnection>> resolved;
  try {
    auto job = runtime.run_blocking([settings = std::move(settings), id = std::move(connection_id)] {
      return with_settings_store(*settings, [&id](SettingsStore& store) { return resolve_connection(store, id); });
    });
    resolved.emplace(co_await std::move(job));
  } catch (const std::exception&) {
    resolved.reset();
  }
  if (!resolved) co_return fail(kAiUnavailable);
  co_return std::move(*resolved);
}

namespace {

// The id of a JSON member that must be a string passing `valid`.
std::optional<std::string> member_id(const bj::object* fields, std::string_view key,
                                     bool (*valid)(std::string_view)) {
  // A null `fields` gives nothing, which lets the caller refuse a request that is no JSON object
  // with the sentence for a bad id.
  const bj::value* member = fields != nullptr ? fields->if_contains(key) : nullptr;
  if (member == nullptr || !member->is_string() || !valid(member->get_string())) return std::nullopt;
  return std::string(member->get_string());
}

// Whether the fresh catalogue still offers what the request selected: any available model in
// mode "router", else the available model of the request's id.
Result<void> check_selected_model(const bj::object& catalog, const bj::object& request) {
  const bj::value* models = catalog.if_contains("models");
  // A catalogue without a `models` array is invalid, while an empty array is well formed and ends
  // as a withdrawn model.
  if (models == nullptr || !models->is_array()) return fail(kCatalogInvalid);
  const bool router = member_text(request, "mode") == "router";
  const std::string_view model_id = member_text(request, "modelId");
  const bool usable = std::any_of(models->get_array().begin(), models->get_array().end(), [&](const bj::value& entry) {
    const bj::object* model = entry.if_object();
    if (model == nullptr) return false;
    const bj::value* available = model->if_contains("available");
    // A malformed entry, or one without a true `available`, is passed over, so one bad entry does
    // not spoil the others.
    if (available == nullptr || !available->is_bool() || !available->get_bool()) return false;
    if (router) return true;
    const bj::value* id = model->if_contains("id");
    return id != nullptr && id->is_string() && id->get_string() == model_id;
  });
  if (!usable) return fail(kModelWithdrawn);
  return {};
}

// The callable holds its own connection and context, so the deadline runner can start it without
// relying on the caller's variables.
ApiOperation<bj::object> catalog_load(ResolvedConnection connection, ProviderContext context) {
  return [connection = std::move(connection), context = std::move(context)](std::stop_token stop) {
    return load_model_catalog(connection, context, stop);
  };
}

ApiOperation<bj::object> completion_operation(CompletionInput input, ProviderContext context) {
  return [input = std::move(input), context = std::move(context)](std::stop_token stop) {
    return chat_completion(input, context, stop);
  };
}

// Steps from the completion on: the result while nothing overtook it, else the error, completed
// with the charge of a gateway request that went out.
base::Task<Result<bj::value>> complete_and_follow_up(AiBackend ai, CancellationToken token,
                                                     ResolvedConnection connection, bj::value request,
                                                     bj::object catalog, std::optional<std::string> operation_id,
                                                     std::uint64_t snapshot, std::chrono::steady_clock::duration limit,
                                                     std::string_view timeout_sentence) {
  const ProviderContext context = provider_context(ai);
  auto report = std::make_shared<ExchangeReport>();
  // The connection and the operation id are copied because the billing follow-up needs them again;
  // request and catalogue are moved, as nothing below reads them. The time left is rounded down,
  // 74.9 s to 74, so it never promises more than remains.
  ApiOperation<bj::object> completing = completion_operation(
      CompletionInput{.connection = connection,
                      .request = std::move(request),
                      .catalog = std::make_shared<const bj::object>(std::move(catalog)),
                      .operation_id = operation_id,
                      .report = report,
                      .generation_snapshot = snapshot,
                      .time_left = std::chrono::floor<std::chrono::seconds>(limit)},
      context);
  auto running =
      run_with_deadline<bj::object>(token, limit, std::string(timeout_sentence), std::move(completing));
  Result<bj::object> completed = co_await std::move(running);

  std::string error;
  if (completed) {
    // A finished text is returned only while the settings are unchanged and no cancel fired;
    // otherwise it is discarded although the completion succeeded.
    if (read_generation(*ai.requests) == snapshot && !token.fired()) co_return bj::value(std::move(*completed));
    // When both happened, the cancel is the reason given.
    error = token.fired() ? kAiRequestCanceled : kConnectionSettingsChanged;
  } else {
    error = completed.error();
  }
  // Only a gateway request has an operation id. The follow-up receives the error so far and gives
  // back the sentence to show, and the command answers only after it has ended.
  if (operation_id) {
    // Outside the generation's token: the charge is wanted most when the generation was cancelled.
    auto following = billing_follow_up(std::move(error), report->read(), connection, context, *operation_id);
    error = co_await std::move(following);
  }
  co_return fail(std::move(error));
}

// Steps from registration on; the registry entry is released when they end, before the caller's
// generation slot.
base::Task<Result<bj::value>> run_registered(AiBackend ai, std::string request_id, ResolvedConnection connection,
                                             bj::value request, std::shared_ptr<std::atomic<bool>> cancel_flag) {
  // A settings change after this point shows in the comparisons after the reload and after the
  // completion.
  const std::uint64_t snapshot = read_generation(*ai.requests);
  auto registered = register_api_request(ai.requests, request_id);
  if (!registered) co_return registered.failure();
  const RegistryGuard entry = std::move(registered).value();
  // A cancel that came while the connection was resolved found no entry yet: it reaches this one.
  if (cancel_flag->load()) cancel_registered(*ai.requests, request_id);

  const AiOptions& options = *ai.options;
  // Read before the reload, so that the reload's time is taken off the completion's share of the
  // budget.
  const auto start = options.monotonic_clock();
  std::optional<std::string> operation_id;
  // Other providers leave the id empty, which also skips the billing follow-up later.
  if (connection.provider == "gateway") operation_id = gateway_operation_id(connection.id, request_id);

  auto reloading = run_with_deadline<bj::object>(entry.token(), options.generation_budget,
                                                 std::string(kCatalogReloadTimeout),
                                                 catalog_load(connection, provider_context(ai)));
  Result<bj::object> catalog = co_await std::move(reloading);
  if (!catalog) co_return catalog.failure();
  // The request is known to be an object here: the flow refuses any other value when it reads the
  // ids.
  if (auto selected = check_selected_model(*catalog, request.get_object()); !selected) co_return selected.failure();
  // The catalogue may have come through a connection changed during the reload, so the completion
  // is not started with it.
  if (read_generation(*ai.requests) != snapshot) co_return fail(kConnectionSettingsChanged);

  // A catalogue with a `localRuntime` member gets the fixed local limit, and the reload is not
  // deducted from it.
  std::chrono::steady_clock::duration limit = options.local_completion_limit;
  std::string_view timeout_sentence = kLocalCompletionTimeout;
  if (!catalog->contains("localRuntime")) {
    const auto elapsed = options.monotonic_clock() - start;
    if (elapsed > options.generation_budget) co_return fail(kGenerationBudgetSpent);
    // With a budget of 90 s and a reload of 12 s, the completion gets 78 s. The test above keeps
    // the difference from going negative.
    limit = options.generation_budget - elapsed;
    timeout_sentence = kCompletionTimeout;
  }
  // The same token and snapshot go on, so one cancel or settings change counts for the reload and
  // the completion alike.
  auto completing = complete_and_follow_up(ai, entry.token(), std::move(connection), std::move(request),
                                           std::move(catalog).value(), std::move(operation_id), snapshot, limit,
                                           timeout_sentence);
  co_return co_await std::move(completing);
}

}  // namespace

// The cheap checks of size and ids come before the slot is taken, so a malformed request never
// occupies one.
base::Task<Result<bj::value>> ai_generate_flow(base::Runtime& runtime, AiBackend ai, bj::value request) {
  if (auto sized = check_request_size(request, kGenerateRequestLimit); !sized) co_return sized.failure();
  const bj::object* fields = request.if_object();
  const auto request_id = member_id(fields, "requestId", is_ai_request_id);
  if (!request_id) co_return fail(kRequestIdInvalid);
  const auto connection_id = member_id(fields, "connectionId", is_valid_connection_id);
  if (!connection_id) co_return fail(kConnectionIdInvalid);

  auto admitted = take_generation_slot(ai, *request_id);
  if (!admitted) co_return admitted.failure();
  // Released when the flow ends, on every path, after the registry entry below.
  const GenerationSlot slot = std::move(admitted).value();
  if (auto open = ensure_not_closing(ai); !open) co_return open.failure();

  auto resolving = blocking_resolve_connection(runtime, ai.settings, *connection_id);
  Result<ResolvedConnection> resolved = co_await std::move(resolving);
  if (!resolved) co_return resolved.failure();
  const ResolvedConnection connection = std::move(resolved).value();
  // A cancel during the resolving ends the flow here, before anything is registered or sent; a
  // later one is found when `run_registered` reads the flag again.
  if (slot.cancel_flag()->load()) co_return fail(kCancelledBeforeStart);
  if (auto valid = validate_connection(connection); !valid) co_return valid.failure();
  if (auto valid = validate_generation_request(connection, request); !valid) co_return valid.failure();

  // `fields` points into the request and must not be used after this move; the two ids are copies
  // of their own.
  auto registered = run_registered(std::move(ai), *request_id, connection, std::move(request), slot.cancel_flag());
  co_return co_await std::move(registered);
}

// The returned result holds a value even when the flow failed: the failure travels inside the
// envelope.
base::Task<Result<bj::value>> generate(base::Runtime& runtime, AiBackend ai, bj::value request) {
  auto flow = ai_generate_flow(runtime, std::move(ai), std::move(request));
  Result<bj::value> result = co_await std::move(flow);
  co_return envelope_result(result);
}

namespace {

// Takes no generation slot, so listing models is not held up by a running generation's slot. The
// snapshot is read before the connection is resolved, which makes a change during the resolving
// count.
base::Task<Result<bj::value>> list_models_flow(base::Runtime& runtime, AiBackend ai, std::string connection_id) {
  if (!is_valid_connection_id(connection_id)) co_return fail(kConnectionIdInvalid);
  const std::uint64_t snapshot = read_generation(*ai.requests);
  if (auto open = ensure_not_closing(ai); !open) co_return open.failure();
  auto resolving = blocking_resolve_connection(runtime, ai.settings, std::move(connection_id));
  Result<ResolvedConnection> resolved = co_await std::move(resolving);
  if (!resolved) co_return resolved.failure();
  // Resolving waits on a blocking job, so the window may have begun to close since the first
  // check.
  if (auto open = ensure_not_closing(ai); !open) co_return open.failure();
  if (auto valid = validate_connection(*resolved); !valid) co_return valid.failure();

  auto registered = register_api_request(ai.requests, std::nullopt);
  if (!registered) co_return registered.failure();
  const RegistryGuard entry = std::move(registered).value();
  // Catches a settings change made while the connection was resolved, before any request is sent
  // with the old one.
  if (read_generation(*ai.requests) != snapshot) co_return fail(kConnectionSettingsChanged);
  auto loading = run_with_deadline<bj::object>(entry.token(), ai.options->generation_budget,
                                                 std::string(kCatalogReloadTimeout),
                                                 catalog_load(std::move(resolved).value(), provider_context(ai)));
  Result<bj::object> catalog = co_await std::move(loading);
  if (!catalog) co_return catalog.failure();
  // The loaded list belongs to the connection as it was; after a change during the load it is
  // dropped.
  if (read_generation(*ai.requests) != snapshot) co_return fail(kConnectionSettingsChanged);
  co_return bj::value(std::move(catalog).value());
}

}  // namespace

base::Task<Result<bj::value>> list_models(base::Runtime& runtime, AiBackend ai, std::string connection_id) {
  auto flow = list_models_flow(runtime, std::move(ai), std::move(connection_id));
  Result<bj::value> result = co_await std::move(flow);
  co_return envelope_result(result);
}

// Only a malformed id is an error. Whether a request with this id was found is not reported, so
// the answer is a plain success with a null value.
base::Task<Result<bj::value>> cancel_ai(AiBackend ai, std::string request_id) {
  if (!is_ai_request_id(request_id)) co_return envelope_result(Result<void>(fail(kRequestIdInvalid)));
  cancel_request(ai, request_id);
  co_return envelope_result(Result<void>());
}

}  // namespace penwise
