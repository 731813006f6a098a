#include "ai/settings_commands.h"

#include "ai/envelope.h"
#include "storage/settings.h"
#include "storage/settings_records.h"

#include <exception>
#include <functional>
#include <optional>
#include <utility>

namespace penwise {

namespace bj = boost::json;

namespace {

using StoreOperation = std::function<Result<SettingsView>(SettingsStore&)>;

// Whether a store job stops the running AI work after its operation.
enum class AfterStore { keep_ai_work, cancel_ai_work };

// One store job on the blocking pool: the operation under the settings mutex, then, still under
// it, the cancel of running AI work where asked (store, then activity, then registry), then the
// admission guard ends. A job that fails or is lost answers the unavailable sentence.
base::Task<Result<bj::value>> run_store_job(base::Runtime& runtime, AiBackend ai, StoreOperation operation,
                                              AfterStore after, std::optional<SettingsChangeGuard> guard) {
  std::optional<Result<SettingsView>> done;
  try {
    auto job = runtime.run_blocking(
        [ai, operation = std::move(operation), after, guard = std::make_shared<decltype(guard)>(std::move(guard))] {
          Result<SettingsView> view = fail(kSettingsStoreBroken);
          if (auto locked = ai.settings->lock()) {
            view = operation(**locked);
            if (after == AfterStore::cancel_ai_work) cancel_all_ai_requests(ai);
          }
          guard->reset();
          return view;
        });
    done.emplace(co_await std::move(job));
  } catch (const std::exception&) {
    done.reset();
  }
  if (!done) co_return envelope_result(Result<bj::value>(fail(kAiUnavailable)));
  if (!*done) co_return envelope_result(Result<bj::value>(done->failure()));
  co_return envelope_result(Result<bj::value>(to_json(done->value())));
}

// The admission of a changing command, then its job.
base::Task<Result<bj::value>> run_change(base::Runtime& runtime, AiBackend ai, StoreOperation operation,
                                           AfterStore after) {
  auto admitted = begin_settings_change(ai);
  if (!admitted) co_return envelope_result(Result<bj::value>(admitted.failure()));
  auto job = run_store_job(runtime, ai, std::move(operation), after, std::move(admitted).value());
  co_return co_await std::move(job);
}

// A change that stores a JSON argument of at most `limit` bytes: refused before admission when larger.
base::Task<Result<bj::value>> run_saving(base::Runtime& runtime, AiBackend ai, bj::value argument, std::size_t limit,
                                         Result<SettingsView> (*save)(SettingsStore&, const bj::value&),
                                         AfterStore after) {
  if (auto sized = check_request_size(argument, limit); !sized) co_return envelope_result(sized);
  auto change = run_change(
      runtime, ai, [argument = std::move(argument), save](SettingsStore& store) { return save(store, argument); },
      after);
  co_return co_await std::move(change);
}

}  // namespace

base::Task<Result<bj::value>> get_settings(base::Runtime& runtime, AiBackend ai) {
  if (auto open = ensure_not_closing(ai); !open) co_return envelope_result(Result<bj::value>(open.failure()));
  auto job = run_store_job(runtime, ai, [](SettingsStore& store) { return settings_view(store); },
                           AfterStore::keep_ai_work, std::nullopt);
  co_return co_await std::move(job);
}

base::Task<Result<bj::value>> save_profile(base::Runtime& runtime, AiBackend ai, bj::value profile) {
  return run_saving(runtime, std::move(ai), std::move(profile), kProfileLimit, update_profile, AfterStore::keep_ai_work);
}

base::Task<Result<bj::value>> save_connection(base::Runtime& runtime, AiBackend ai, bj::value draft) {
  return run_saving(runtime, std::move(ai), std::move(draft), kConnectionDraftLimit, upsert_connection,
                    AfterStore::cancel_ai_work);
}

base::Task<Result<bj::value>> remove_connection(base::Runtime& runtime, AiBackend ai, std::string id) {
  if (!is_valid_connection_id(id)) co_return envelope_result(Result<bj::value>(fail(kConnectionIdInvalid)));
  auto change = run_change(
      runtime, ai, [id = std::move(id)](SettingsStore& store) { return delete_connection(store, id); },
      AfterStore::cancel_ai_work);
  co_return co_await std::move(change);
}

}  // namespace penwise
