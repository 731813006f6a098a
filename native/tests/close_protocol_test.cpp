/*
 * Checks the rules of the close request on a bare WorkspaceStore, with no window or page.
 * Registering opens a request under a new epoch taken from the store's generation, and later steps
 * must name that epoch. From there a request is cleared, or confirmed, which sets closing and
 * leaves only an abort to take it back. The last test runs the awaitable form of registering
 * against a shared, locked store.
 */
#include "src/close_protocol.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace penwise {
namespace {

TEST(CloseStore, EpochsRiseAndOnlyOneRequestIsOpen) {
  WorkspaceStore store;
  const auto first = register_close_request(store);
  EXPECT_TRUE(first.opened);
  EXPECT_EQ(first.epoch, 1u);
  EXPECT_FALSE(register_close_request(store).opened) << "a pending request holds back a second one";
  EXPECT_TRUE(clear_close_request(store, 1));
  const auto second = register_close_request(store);
  EXPECT_TRUE(second.opened);
  EXPECT_EQ(second.epoch, 2u);
  EXPECT_EQ(store.generation, 2u);
}

// Starts one below the limit: the next request gets kMaxGeneration itself, and after that none is
// opened, so the number never wraps round to an epoch used before. The clear in between matters,
// since a request still pending would be refused for that reason alone.
TEST(CloseStore, NoEpochBeyondTheLargestExactPageNumber) {
  WorkspaceStore store;
  store.generation = kMaxGeneration - 1;
  const auto last = register_close_request(store);
  ASSERT_TRUE(last.opened);
  EXPECT_EQ(last.epoch, kMaxGeneration);
  ASSERT_TRUE(clear_close_request(store, last.epoch));
  EXPECT_FALSE(register_close_request(store).opened);
  EXPECT_EQ(store.generation, kMaxGeneration);
}

// Running file work refuses the close and also drops the request, so a later close can open a new
// one. A wrong epoch or a close already confirmed gives a plain false and leaves the state as it
// was.
TEST(CloseStore, ConfirmationTable) {
  struct Case {
    const char* name;
    bool pending;
    std::uint64_t epoch;
    bool closing;
    std::uint64_t writes;
    bool operation;
    std::uint64_t asked;
    // expected
    bool confirmed;
    // Null means that the call itself succeeds and confirmed holds its answer. With a sentence
    // set, confirmed is not looked at.
    const char* refusal;
    bool still_pending;
    bool closing_after;
  } cases[] = {
      {"no request", false, 0, false, 0, false, 1, false, nullptr, false, false},
      {"another epoch", true, 2, false, 0, false, 1, false, nullptr, true, false},
      {"already confirmed", true, 1, true, 0, false, 1, false, nullptr, true, true},
      {"workspace write in flight", true, 1, false, 1, false, 1, false, kFileOperationRunning.data(), false, false},
      {"file operation running", true, 1, false, 0, true, 1, false, kFileOperationRunning.data(), false, false},
      {"confirmed", true, 1, false, 0, false, 1, true, nullptr, true, true},
  };
  for (const auto& c : cases) {
    WorkspaceStore store;
    // Written directly into the store, to reach each state without going through the steps before
    // it.
    store.close_request = {c.pending, c.epoch};
    store.closing = c.closing;
    store.operation_active = c.operation;
    std::atomic<std::uint64_t> writes{c.writes};
    const auto result = confirm_close(store, writes, c.asked);
    if (c.refusal) {
      ASSERT_FALSE(result.ok()) << c.name;
      EXPECT_EQ(result.error(), c.refusal) << c.name;
    } else {
      ASSERT_TRUE(result.ok()) << c.name;
      EXPECT_EQ(*result, c.confirmed) << c.name;
    }
    EXPECT_EQ(store.close_request.pending, c.still_pending) << c.name;
    EXPECT_EQ(store.closing, c.closing_after) << c.name;
  }
}

// Once closing is set, a late close_failed or deadline must not undo it. Abort wants the same
// epoch and resets both closing and the pending request, so a second abort finds nothing.
TEST(CloseStore, AConfirmedCloseIsNeverClearedOnlyAborted) {
  WorkspaceStore store;
  const auto request = register_close_request(store);
  std::atomic<std::uint64_t> writes{0};
  ASSERT_TRUE(*confirm_close(store, writes, request.epoch));
  EXPECT_FALSE(clear_close_request(store, request.epoch)) << "close_failed and the deadline leave it alone";
  EXPECT_TRUE(store.close_request.pending);
  EXPECT_FALSE(abort_close(store, request.epoch + 1));
  EXPECT_TRUE(abort_close(store, request.epoch));
  EXPECT_FALSE(store.closing);
  EXPECT_FALSE(store.close_request.pending);
  EXPECT_FALSE(abort_close(store, request.epoch)) << "only once";
}

TEST(CloseStore, ClearingWantsThePendingRequestOfThatEpoch) {
  WorkspaceStore store;
  EXPECT_FALSE(clear_close_request(store, 1)) << "an epoch never issued";
  const auto request = register_close_request(store);
  EXPECT_FALSE(clear_close_request(store, request.epoch + 1));
  EXPECT_TRUE(clear_close_request(store, request.epoch));
  EXPECT_FALSE(clear_close_request(store, request.epoch));
}

TEST(CloseStore, AwaitableStepsAnswerForABrokenStore) {
  shell::Runtime runtime;
  Backend backend{std::make_shared<SharedWorkspaceStore>(std::in_place),
                  std::make_shared<std::atomic<bool>>(false), std::make_shared<std::atomic<std::uint64_t>>(0)};
  // Wraps the answer in an optional for spawn_future. The backend is taken by value so that the
  // coroutine keeps its own copy while it is suspended.
  auto opened = [](shell::Runtime& rt, Backend b) -> shell::Task<std::optional<Result<OpenedClose>>> {
    co_return co_await register_close_request(rt, std::move(b));
  };
  auto first = runtime.spawn_future(opened(runtime, backend)).get();
  ASSERT_TRUE(first && first->ok());
  EXPECT_EQ((*first)->epoch, 1u);

  // The exception leaves the block while the lock is held. That marks the store as broken, and
  // later steps must answer with an error instead of working on half-changed data.
  try {
    auto locked = backend.store->lock();
    throw std::runtime_error("a holder fails");
  } catch (const std::runtime_error&) {
  }
  auto broken = runtime.spawn_future(opened(runtime, backend)).get();
  ASSERT_TRUE(broken);
  ASSERT_FALSE(broken->ok());
  EXPECT_EQ(broken->error(), "Yerel kayıt hizmeti kullanılamıyor.");
}

}  // namespace
}  // namespace penwise
