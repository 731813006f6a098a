// The AI state's admission rules, the closing hooks, the request registry and its deadline race.

#include "ai/ai.h"
#include "app/window_guard.h"
#include "base/runtime.h"
#include "storage/settings.h"
#include "tests/fakes/memory_credential_store.h"
#include "tests/fakes/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <list>
#include <stdexcept>
#include <vector>

namespace penwise {
namespace {

using namespace std::chrono_literals;

// Exercises the AI backend's admission, cancel and closing functions, then the request registry
// alone, then the race between an operation, its deadline and its cancellation. Admission tests
// take guards, probe what else may start, and read the shared activity state through its lock;
// ending a guard releases what it took. Cancelling reaches two places, the flag of the running
// generation and the tokens in the registry, which sit behind separate locks. The deadline tests
// run coroutines on a real runtime and block the test thread for their answer.
class AiState : public ::testing::Test {
 protected:
  // Declared before the backend because members are built in order and destroyed in reverse: the
  // directory has to exist before the settings store opens in it and has to outlast it.
  fakes::TempDir dir;
  AiBackend ai = [this] {
    auto built = new_ai_backend(dir.path(), std::make_shared<fakes::MemoryCredentialStore>());
    if (!built) throw std::runtime_error(built.error());
    return std::move(built).value();
  }();

  // Copies the state while the lock is held and releases it at the end of the return, so the
  // checks work on a snapshot and do not block the functions under test.
  AiActivity activity() { return **ai.activity->lock(); }

  // Lets an exception leave the scope while the lock is held, which marks the lock as broken for
  // every later user. The exception is caught here so the test can go on with the broken lock.
  void break_activity_lock() {
    try {
      auto held = ai.activity->lock();
      throw std::runtime_error("holder fails");
    } catch (const std::runtime_error&) {
    }
  }
};

TEST_F(AiState, TheBackendHoldsTheSettingsStoreUnderItsOwnLockFile) {
  EXPECT_TRUE(dir.names().contains("settings.lock"));
  // The first backend is still alive and holds the lock file, so a second one on the same
  // directory has to be refused.
  auto second = new_ai_backend(dir.path(), std::make_shared<fakes::MemoryCredentialStore>());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), kSettingsInUse);
  EXPECT_EQ(ai.maker_session_epoch->load(), 0u);
  EXPECT_TRUE(shared_http_client(*ai.requests));
}

// Which work may start beside which: a settings change beside a generation, nothing beside an
// account operation but settings changes, nothing new while closing.
TEST_F(AiState, AdmissionTable) {
  enum class Running { nothing, generation, account, closing };
  struct Row {
    Running running;
    std::string_view generation, settings, account, not_closing, epoch;
  };
  const std::string_view ok;
  const Row rows[] = {
      {Running::nothing, ok, ok, ok, ok, ok},
      {Running::generation, kWaitForAiOrAccount, ok, kWaitForRunningAi, ok, ok},
      {Running::account, kWaitForAiOrAccount, ok, kWaitForRunningAi, ok, kSessionChanging},
      {Running::closing, kWindowClosing, kWindowClosing, kWindowClosing, kWindowClosing, kSessionChanging},
  };
  // Maps an admission to an empty text and a refusal to its sentence, so one comparison per column
  // covers both outcomes.
  const auto sentence = [](const auto& result) { return result ? std::string() : result.error(); };
  for (const Row& row : rows) {
    // Both guards live for one pass of the loop. The backend is shared by all rows, so the running
    // work must be released before the next row starts.
    std::optional<GenerationSlot> slot;
    std::optional<AccountOperationGuard> account;
    if (row.running == Running::generation) slot.emplace(take_generation_slot(ai, "first").value());
    if (row.running == Running::account) account.emplace(begin_account_operation(ai).value());
    if (row.running == Running::closing) begin_ai_closing(ai, 7);

    const int case_index = static_cast<int>(row.running);
    // Each probe's result is a temporary that ends with its statement, so an admitted probe is
    // released before the next one. In the first row the admitted generation is gone again by the
    // time the account operation asks; if it were kept, that one would be refused.
    EXPECT_EQ(sentence(take_generation_slot(ai, "second")), row.generation) << case_index;
    EXPECT_EQ(sentence(begin_settings_change(ai)), row.settings) << case_index;
    EXPECT_EQ(sentence(begin_account_operation(ai)), row.account) << case_index;
    EXPECT_EQ(sentence(ensure_not_closing(ai)), row.not_closing) << case_index;
    EXPECT_EQ(sentence(session_epoch(ai)), row.epoch) << case_index;

    // Every admission above was released again when its guard ended.
    const AiActivity after = activity();
    // The operations count covers settings changes and account operations. A generation is tracked
    // in the active field instead, so its row expects 0 operations and an active entry.
    EXPECT_EQ(after.operations, row.running == Running::account ? 1u : 0u) << case_index;
    EXPECT_EQ(after.account_busy, row.running == Running::account) << case_index;
    EXPECT_EQ(after.active.has_value(), row.running == Running::generation) << case_index;
    if (after.active) {
      EXPECT_EQ(after.active->request_id, "first");
    }
    // Runs for every row, though only the closing row has epoch 7 to clear.
    end_ai_closing(ai, 7);
  }
}

TEST_F(AiState, GuardsUndoTheirAdmissionExactlyOnce) {
  {
    auto change = begin_settings_change(ai);
    auto account = begin_account_operation(ai);
    ASSERT_TRUE(change && account);
    EXPECT_EQ(activity().operations, 2u);
    EXPECT_TRUE(activity().account_busy);
    // Moving hands the duty to release to the new guard. At the end of the block both the emptied
    // and the new guard are destroyed, yet the count must drop by one for them and by one for the
    // account, from 2 to 0.
    auto moved = std::move(change).value();
  }
  EXPECT_EQ(activity().operations, 0u);
  EXPECT_FALSE(activity().account_busy);
  // Ending work that is not running must leave the count at 0; an unsigned count lowered below 0
  // would wrap to a huge number and look like endless running work.
  end_settings_change(*ai.activity);
  end_account_operation(*ai.activity);
  EXPECT_EQ(activity().operations, 0u);
}

TEST_F(AiState, AStaleSlotLeavesALaterGenerationInPlace) {
  std::optional<GenerationSlot> first;
  first.emplace(take_generation_slot(ai, "a").value());
  // Keeps the first slot's flag beyond the slot, so that a late second release can be played
  // through below.
  const auto stale_flag = first->cancel_flag();
  first.reset();
  auto second = take_generation_slot(ai, "a");
  ASSERT_TRUE(second);
  // Both generations carry the id "a", so the release has to compare the cancel flag and not the
  // id; matching by id would free the slot of the second generation.
  release_generation_slot(*ai.activity, stale_flag);
  ASSERT_TRUE(activity().active);
  EXPECT_EQ(activity().active->cancel_flag, second->cancel_flag());
}

TEST_F(AiState, CancelRequestReachesTheMatchingGenerationAndItsRegistryEntries) {
  auto slot = take_generation_slot(ai, "req-1");
  auto entry = register_api_request(ai.requests, "req-1");
  auto other = register_api_request(ai.requests, std::nullopt);
  ASSERT_TRUE(slot && entry && other);

  // Neither id matches: the first differs and the second differs only in case, so ids are compared
  // exactly.
  cancel_request(ai, "req-2");
  cancel_request(ai, "REQ-1");
  EXPECT_FALSE(slot->cancel_flag()->load());
  EXPECT_FALSE(entry->token().fired());

  cancel_request(ai, "req-1");
  EXPECT_TRUE(slot->cancel_flag()->load());
  EXPECT_TRUE(entry->token().fired());
  EXPECT_FALSE(other->token().fired());
  // Cancelling one id leaves the registry's generation counter alone; cancelling everything raises
  // it.
  EXPECT_EQ(read_generation(*ai.requests), 0u);
}

TEST_F(AiState, ClosingMarksCancelsAndRaisesTheSessionEpoch) {
  std::optional<GenerationSlot> slot;
  slot.emplace(take_generation_slot(ai, "req").value());
  auto entry = register_api_request(ai.requests, std::nullopt);
  ASSERT_TRUE(entry);

  begin_ai_closing(ai, 3);
  // A second closing replaces the epoch of the first, and each call raises both counters by one:
  // two calls give session epoch 2 and registry generation 2.
  begin_ai_closing(ai, 4);
  EXPECT_EQ(activity().closing_epoch, 4u);
  EXPECT_EQ(ai.maker_session_epoch->load(), 2u);
  EXPECT_TRUE(slot->cancel_flag()->load());
  EXPECT_TRUE(entry->token().fired());
  EXPECT_EQ(read_generation(*ai.requests), 2u);

  // Running work can still be stopped and released while closing.
  slot.reset();
  EXPECT_FALSE(activity().active);

  // Epoch 3 has been replaced by 4, so ending it changes nothing. Otherwise a late end of an old
  // closing would reopen admission during the newer one.
  end_ai_closing(ai, 3);
  EXPECT_EQ(activity().closing_epoch, 4u);
  end_ai_closing(ai, 4);
  EXPECT_FALSE(activity().closing_epoch);
  EXPECT_TRUE(begin_settings_change(ai));
}

TEST_F(AiState, ABrokenActivityLockRefusesAdmissionButStillCancels) {
  auto entry = register_api_request(ai.requests, "req");
  ASSERT_TRUE(entry);
  std::optional<GenerationSlot> slot;
  // Taken before the lock breaks, since no slot is admitted afterwards.
  slot.emplace(take_generation_slot(ai, "req").value());
  break_activity_lock();

  EXPECT_EQ(ensure_not_closing(ai).error(), kAiUnavailable);
  EXPECT_EQ(begin_settings_change(ai).error(), kAiUnavailable);
  EXPECT_EQ(begin_account_operation(ai).error(), kAiUnavailable);
  EXPECT_EQ(take_generation_slot(ai, "x").error(), kAiUnavailable);
  EXPECT_EQ(session_epoch(ai).error(), kAiUnavailable);

  // The registry has its own lock, so its token still fires. The slot's flag is reached through
  // the broken activity lock and stays unset.
  cancel_request(ai, "req");
  EXPECT_TRUE(entry->token().fired());
  EXPECT_FALSE(slot->cancel_flag()->load());

  // Closing cannot record its epoch behind the broken lock, but still raises both counters, here
  // from 0 to 1.
  begin_ai_closing(ai, 9);
  EXPECT_EQ(ai.maker_session_epoch->load(), 1u);
  EXPECT_EQ(read_generation(*ai.requests), 1u);
  end_ai_closing(ai, 9);
  slot.reset();  // a release on a broken lock changes nothing and does not throw
}

// ---------------------------------------------------------------------------------------------
// The registry

class Registry : public ::testing::Test {
 protected:
  std::shared_ptr<ApiRequestRegistry> registry = new_api_request_registry(nullptr);

  std::size_t entries() { return (*registry->lock.lock())->entries.size(); }
};

TEST_F(Registry, FourRequestsAtMostAndOneGeneration) {
  // Erasing the first element of a list leaves the other guards where they are, so exactly one
  // registration ends below.
  std::list<RegistryGuard> held;
  held.push_back(register_api_request(registry, "gen").value());
  // One generation is the limit whatever its id, so both a different id and the same id are
  // refused.
  EXPECT_EQ(register_api_request(registry, "other").error(), kGenerationRegistered);
  EXPECT_EQ(register_api_request(registry, "gen").error(), kGenerationRegistered);
  // The generation and these three fill the four places; the fifth request is refused.
  for (int i = 0; i < 3; ++i) held.push_back(register_api_request(registry, std::nullopt).value());
  EXPECT_EQ(register_api_request(registry, std::nullopt).error(), kTooManyApiRequests);

  // A cancelled request still counts until its guard ends.
  cancel_all_api_requests(*registry);
  EXPECT_EQ(register_api_request(registry, std::nullopt).error(), kTooManyApiRequests);

  held.erase(held.begin());  // the generation's guard ends: its slot is free again
  EXPECT_EQ(entries(), 3u);
  auto next = register_api_request(registry, "gen-2");
  ASSERT_TRUE(next);
  // Serials keep rising and are not reused, although a place was freed in between.
  EXPECT_GT(next->serial(), held.back().serial());
  EXPECT_FALSE(next->token().fired());
}

TEST_F(Registry, TheGenerationCounterRisesWithEveryCancelAll) {
  EXPECT_EQ(read_generation(*registry), 0u);
  cancel_all_api_requests(*registry);
  EXPECT_EQ(read_generation(*registry), 1u);
  auto entry = register_api_request(registry, "a");
  ASSERT_TRUE(entry);
  // An id without an entry fires no token and leaves the counter at 1.
  cancel_registered(*registry, "b");
  EXPECT_FALSE(entry->token().fired());
  EXPECT_EQ(read_generation(*registry), 1u);
  cancel_all_api_requests(*registry);
  EXPECT_TRUE(entry->token().fired());
  EXPECT_EQ(read_generation(*registry), 2u);
}

TEST_F(Registry, WithoutAClientRequestsAreRefusedWhenTheyNeedIt) {
  EXPECT_EQ(shared_http_client(*registry).error(), kNoApiClient);
}

// ---------------------------------------------------------------------------------------------
// The deadline race

constexpr std::string_view kTimeout = "zaman aşımı";

class Deadline : public ::testing::Test {
 protected:
  // Runs the race on the runtime and blocks for its answer. The ten seconds turn a race that never
  // ends into a test failure instead of a hanging run.
  Result<int> race(CancellationToken token, std::chrono::steady_clock::duration limit, ApiOperation<int> operation) {
    auto future = runtime.spawn_future(boxed(std::move(token), limit, std::move(operation)));
    if (future.wait_for(10s) != std::future_status::ready) throw std::runtime_error("race hung");
    return future.get().value();
  }

  // Parameters taken by value live in the coroutine frame, so they stay valid even if the caller
  // has given up waiting.
  static base::Task<std::optional<Result<int>>> boxed(CancellationToken token, std::chrono::steady_clock::duration limit,
                                                       ApiOperation<int> operation) {
    auto raced = run_with_deadline<int>(std::move(token), limit, std::string(kTimeout), std::move(operation));
    co_return co_await std::move(raced);
  }

  // Waits until it is dropped (or for an hour); records that its stop token was triggered.
  ApiOperation<int> endless() {
    // Captures belong to the lambda object and not to the coroutine frame, so the operation must
    // stay alive as long as its task runs.
    return [dropped = dropped](std::stop_token stop) -> base::Task<Result<int>> {
      co_await base::sleep_for(1h, stop);
      // Reached when the stop token ends the sleep early. A promise can be fulfilled once, so a
      // test may let one such operation finish.
      dropped->set_value();
      co_return 0;
    };
  }

  base::Runtime runtime;
  std::shared_ptr<std::promise<void>> dropped = std::make_shared<std::promise<void>>();
};

TEST_F(Deadline, ACancelledTokenStartsNothing) {
  CancellationToken token;
  token.fire();
  bool started = false;
  const auto result = race(token, 1s, [&started](std::stop_token) -> base::Task<Result<int>> {
    started = true;
    co_return 1;
  });
  EXPECT_EQ(result.error(), kAiRequestCanceled);
  EXPECT_FALSE(started);
}

TEST_F(Deadline, TheOperationsOwnResultPassesUnchanged) {
  EXPECT_EQ(race({}, 5s, [](std::stop_token) -> base::Task<Result<int>> {
              co_await base::sleep_for(20ms);
              co_return 42;
            }).value(),
            42);
  EXPECT_EQ(race({}, 5s, [](std::stop_token) -> base::Task<Result<int>> { co_return fail("kendi hatası"); }).error(),
            "kendi hatası");
}

TEST_F(Deadline, TheDeadlineAnswersTheTimeoutAndDropsTheOperation) {
  EXPECT_EQ(race({}, 50ms, endless()).error(), kTimeout);
  // The race may answer before the dropped operation has wound down, hence the separate wait.
  EXPECT_EQ(dropped->get_future().wait_for(5s), std::future_status::ready);
}

TEST_F(Deadline, ACancelWhileRunningAnswersCancelledAndDropsTheOperation) {
  CancellationToken token;
  // The thread fires a copy of the token; copies share one state, so the race sees it.
  std::thread canceller([token]() mutable {
    std::this_thread::sleep_for(50ms);
    token.fire();
  });
  EXPECT_EQ(race(token, 1h, endless()).error(), kAiRequestCanceled);
  canceller.join();
  EXPECT_EQ(dropped->get_future().wait_for(5s), std::future_status::ready);
}

TEST_F(Deadline, CancellationIsCheckedBeforeTheResult) {
  CancellationToken token;
  const auto result = race(token, 5s, [token](std::stop_token) mutable -> base::Task<Result<int>> {
    // The operation cancels itself and then returns 7 at once, so both outcomes are ready together
    // and the cancellation has to win.
    token.fire();
    co_return 7;
  });
  EXPECT_EQ(result.error(), kAiRequestCanceled);
}

TEST_F(Deadline, NoTimeLeftAnswersTheTimeoutUnlessTheOperationEndsAtOnce) {
  // With no time left, a result that is ready on the first run still counts; the endless operation
  // gets the timeout.
  EXPECT_EQ(race({}, 0s, [](std::stop_token) -> base::Task<Result<int>> { co_return 5; }).value(), 5);
  EXPECT_EQ(race({}, 0s, endless()).error(), kTimeout);
}

TEST_F(Deadline, ALimitBeyondTheClockSetsNoDeadline) {
  // Adding the largest duration to the current time would overflow, so such a limit has to mean no
  // deadline rather than one in the past.
  EXPECT_EQ(race({}, std::chrono::steady_clock::duration::max(), [](std::stop_token) -> base::Task<Result<int>> {
              co_await base::sleep_for(20ms);
              co_return 3;
            }).value(),
            3);
}

}  // namespace
}  // namespace penwise
