/*
 * Drives the steps of a close attempt by calling them directly on a store, with hand-set fields
 * and invented clock times, so a deadline of minutes needs no waiting. Registering a request
 * issues the next epoch and leaves it pending; later steps name that epoch and either clear the
 * request, confirm it by setting `closing` beside it, or abort a confirmed one. Progress reports
 * push the deadline back while a request is unconfirmed. The write counter and `operation_active`
 * stand for work that holds up a close. The last test covers the separate rule for how often a
 * lost page is loaded again.
 */
#include "app/close_protocol.h"
#include "app/page_loss.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>
#include <vector>

namespace penwise {
namespace {

// `generation` keeps the last epoch issued. The refused call in the middle must not use one up:
// after epoch 1 is cleared the next is 2, not 3.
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

TEST(CloseStore, NoEpochBeyondTheLargestExactPageNumber) {
  WorkspaceStore store;
  // One below the limit, so that the next request gets exactly `kMaxGeneration` and the one after
  // it would have to go past.
  store.generation = kMaxGeneration - 1;
  const auto last = register_close_request(store);
  ASSERT_TRUE(last.opened);
  EXPECT_EQ(last.epoch, kMaxGeneration);
  // The request has to be cleared first: a pending one would also hold back the next, and the
  // refusal below would then prove nothing about the limit.
  ASSERT_TRUE(clear_close_request(store, last.epoch));
  EXPECT_FALSE(register_close_request(store).opened);
  EXPECT_EQ(store.generation, kMaxGeneration);
}

// Each state of an attempt against each step on the store's close fields: the step's answer and
// the state it leaves. Epoch 1 is the attempt of the row; 2 was never issued.
TEST(CloseStore, TransitionTable) {
  // Read from two fields of the store: idle has no pending request, requested has one with
  // `closing` unset, confirmed has both.
  enum class State { idle, requested, confirmed };
  enum class Step {
    open,
    clear_current,
    clear_other,
    confirm_current,
    confirm_other,
    confirm_with_write_in_flight,
    confirm_with_file_operation,
    abort_current,
    abort_other,
  };
  // Compared with the error of `confirm_close` as a whole string, so a change to the wording there
  // has to be made here too.
  constexpr const char* kRefused = "Dosya işlemi tamamlanmadığı için pencere kapatılmadı.";
  // `answer` is read only where `refusal` is null, and `epoch_after` only where `to` is not idle;
  // the false and 0 in the other rows are fillers.
  struct Row {
    const char* name;
    State from;
    Step step;
    bool answer;
    const char* refusal;  // instead of an answer
    State to;
    std::uint64_t epoch_after;  // of the open request
  } rows[] = {
      {"a new attempt", State::idle, Step::open, true, nullptr, State::requested, 2},
      {"the deadline or close_failed after the end", State::idle, Step::clear_current, false, nullptr, State::idle, 0},
      {"close_failed for an epoch never issued", State::idle, Step::clear_other, false, nullptr, State::idle, 0},
      {"a late close_ready", State::idle, Step::confirm_current, false, nullptr, State::idle, 0},
      {"close_ready for an epoch never issued", State::idle, Step::confirm_other, false, nullptr, State::idle, 0},
      {"no request: a write does not matter", State::idle, Step::confirm_with_write_in_flight, false, nullptr,
       State::idle, 0},
      {"no request: an operation does not matter", State::idle, Step::confirm_with_file_operation, false, nullptr,
       State::idle, 0},
      {"nothing to abort", State::idle, Step::abort_current, false, nullptr, State::idle, 0},

      {"a second attempt is held back", State::requested, Step::open, false, nullptr, State::requested, 1},
      {"close_failed or the deadline", State::requested, Step::clear_current, true, nullptr, State::idle, 0},
      {"close_failed for another epoch", State::requested, Step::clear_other, false, nullptr, State::requested, 1},
      {"close_ready confirms", State::requested, Step::confirm_current, true, nullptr, State::confirmed, 1},
      {"close_ready for another epoch", State::requested, Step::confirm_other, false, nullptr, State::requested, 1},
      {"close_ready with a workspace write in flight", State::requested, Step::confirm_with_write_in_flight, false,
       kRefused, State::idle, 0},
      {"close_ready with a file operation running", State::requested, Step::confirm_with_file_operation, false,
       kRefused, State::idle, 0},
      {"an unconfirmed request is not aborted", State::requested, Step::abort_current, false, nullptr,
       State::requested, 1},

      {"no attempt beside a confirmed one", State::confirmed, Step::open, false, nullptr, State::confirmed, 1},
      {"close_failed and the deadline leave it", State::confirmed, Step::clear_current, false, nullptr,
       State::confirmed, 1},
      {"a second close_ready", State::confirmed, Step::confirm_current, false, nullptr, State::confirmed, 1},
      {"a second close_ready with a write in flight", State::confirmed, Step::confirm_with_write_in_flight, false,
       nullptr, State::confirmed, 1},
      {"a failed install aborts it", State::confirmed, Step::abort_current, true, nullptr, State::idle, 0},
      {"abort for another epoch", State::confirmed, Step::abort_other, false, nullptr, State::confirmed, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh store for each row keeps the rows independent of each other and of their order.
    WorkspaceStore store;
    // Every row's attempt has epoch 1; an idle store has seen it end.
    ASSERT_EQ(register_close_request(store).epoch, 1u);
    // Clearing ends the request but leaves `generation` at 1, which is why the row that opens a
    // new attempt from idle expects epoch 2.
    if (row.from == State::idle) clear_close_request(store, 1);
    // Set by hand instead of through `confirm_close`, so the starting state does not depend on a
    // step the table is testing.
    if (row.from == State::confirmed) store.closing = true;
    // The two obstacles to a confirmation are set up before the step runs, and separately, so each
    // must be enough by itself to refuse it.
    std::atomic<std::uint64_t> writes{row.step == Step::confirm_with_write_in_flight ? 1u : 0u};
    store.operation_active = row.step == Step::confirm_with_file_operation;

    Result<bool> answer = false;
    switch (row.step) {
      case Step::open: answer = register_close_request(store).opened; break;
      case Step::clear_current: answer = clear_close_request(store, 1); break;
      case Step::clear_other: answer = clear_close_request(store, 2); break;
      // These three make the same call and differ only in the counter and flag set above.
      case Step::confirm_current:
      case Step::confirm_with_write_in_flight:
      case Step::confirm_with_file_operation: answer = confirm_close(store, writes, 1); break;
      case Step::confirm_other: answer = confirm_close(store, writes, 2); break;
      case Step::abort_current: answer = abort_close(store, 1); break;
      case Step::abort_other: answer = abort_close(store, 2); break;
    }
    // A refusal is an error with a text for the user, while a step that does not apply, such as
    // one for a stale epoch, answers a plain false. The table keeps the two apart.
    if (row.refusal) {
      ASSERT_FALSE(answer.ok());
      EXPECT_EQ(answer.error(), row.refusal);
    } else {
      ASSERT_TRUE(answer.ok()) << answer.error();
      EXPECT_EQ(*answer, row.answer);
    }
    // The pending request is looked at first, so a `closing` left behind without one would pass
    // for idle here; the check after the next catches that.
    const State to = !store.close_request.pending ? State::idle : store.closing ? State::confirmed : State::requested;
    EXPECT_EQ(to, row.to);
    EXPECT_FALSE(!store.close_request.pending && store.closing) << "closing only with its request";
    if (to != State::idle) {
      EXPECT_EQ(store.close_request.epoch, row.epoch_after);
    }
  }
}

// The deadline against the page's progress reports, on the default timings (20 s, at most 120 s):
// each row's reports (seconds from the opening, for its own epoch or another one), then when the
// deadline task looks next and whether the request is cleared once it looks then. A request still
// open after its due time has passed unnoticed can still be confirmed.
TEST(CloseStore, ProgressReportsMoveTheDeadlineUpToTheCeiling) {
  using std::chrono::seconds;
  // A fixed point that the test counts from; the steps are handed their times and the test never
  // sleeps.
  const auto opened = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  const CloseTimings timings;
  struct Report {
    int at;
    std::uint64_t epoch;
    bool noted;
  };
  // The due time is 20 s after the opening or the latest noted report, cut off at 120 s. Reports
  // at 5, 30 and 49 give 49 + 20 = 69; a report at 110 would give 130 and stops at 120. For the
  // confirmed row, `due` is just the moment at which the deadline looks.
  struct Row {
    const char* name;
    bool confirmed;
    std::vector<Report> reports;
    int due;  // seconds from the opening
  } rows[] = {
      {"no report: the deadline as ever", false, {}, 20},
      {"a report within the first 20 s", false, {{15, 1, true}}, 35},
      {"the latest report counts", false, {{5, 1, true}, {30, 1, true}, {49, 1, true}}, 69},
      {"a report of another attempt", false, {{15, 2, false}}, 20},
      {"reports near the ceiling stop there", false, {{90, 1, true}, {110, 1, true}}, 120},
      {"no report after the close was confirmed", true, {{15, 1, false}}, 20},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    WorkspaceStore store;
    ASSERT_EQ(register_close_request(store).epoch, 1u);
    if (row.confirmed) store.closing = true;
    // All reports come in before the deadline looks. The report at 30 s follows one at 5 s, whose
    // due time of 25 s has already passed, and is still noted: what ends an attempt is the look,
    // not the time itself.
    for (const auto& report : row.reports) {
      EXPECT_EQ(note_close_progress(store, report.epoch, opened + seconds(report.at)), report.noted) << report.at;
    }
    if (row.confirmed) {
      EXPECT_FALSE(pass_close_deadline(store, 1, opened, opened + seconds(row.due), timings).cleared);
      EXPECT_TRUE(store.close_request.pending && store.closing) << "the deadline leaves a confirmed close";
      continue;
    }
    const auto due = opened + seconds(row.due);
    // One millisecond early the request stays and the answer names when to look again; at exactly
    // the due time it is cleared and there is no next look.
    const auto early = pass_close_deadline(store, 1, opened, due - std::chrono::milliseconds(1), timings);
    EXPECT_FALSE(early.cleared);
    EXPECT_EQ(early.due, due);
    const auto passed = pass_close_deadline(store, 1, opened, due, timings);
    EXPECT_TRUE(passed.cleared);
    EXPECT_EQ(passed.due, std::nullopt);
    EXPECT_FALSE(store.close_request.pending);
    EXPECT_FALSE(note_close_progress(store, 1, due)) << "no report revives an ended attempt";
  }

  // The report at 19 s moves the due time to 39 s, so the look at 20 s leaves the request open to
  // be confirmed. The look at 40 s is past even the moved time, and there it is the confirmation
  // that keeps the request.
  WorkspaceStore confirming;
  ASSERT_EQ(register_close_request(confirming).epoch, 1u);
  ASSERT_TRUE(note_close_progress(confirming, 1, opened + seconds(19)));
  EXPECT_FALSE(pass_close_deadline(confirming, 1, opened, opened + seconds(20), timings).cleared);
  std::atomic<std::uint64_t> writes = 0;
  const auto confirmed = confirm_close(confirming, writes, 1);
  ASSERT_TRUE(confirmed.ok());
  EXPECT_TRUE(*confirmed) << "a page still at work past 20 s confirms its close";
  ASSERT_EQ(register_close_request(confirming).opened, false);
  EXPECT_FALSE(pass_close_deadline(confirming, 1, opened, opened + seconds(40), timings).cleared);

  WorkspaceStore next;
  ASSERT_TRUE(register_close_request(next).opened);
  ASSERT_TRUE(note_close_progress(next, 1, opened + seconds(10)));
  ASSERT_TRUE(clear_close_request(next, 1));
  // The second attempt counts from its own opening at 30 s, so it is due at 30 + 20 = 50 s.
  const auto second = register_close_request(next);
  ASSERT_EQ(second.epoch, 2u);
  EXPECT_TRUE(pass_close_deadline(next, 2, opened + seconds(30), opened + seconds(50), timings).cleared)
      << "a new attempt starts without the last one's reports";
}

TEST(CloseStore, AwaitableStepsAnswerForABrokenStore) {
  base::Runtime runtime;
  const Backend backend = new_backend(WorkspaceStore{});
  // The runtime is taken by reference and has to outlive the task; the backend is taken by value
  // and lives in the coroutine's own frame, sharing its store with the test.
  auto opened = [](base::Runtime& rt, Backend b) -> base::Task<std::optional<Result<OpenedClose>>> {
    co_return co_await register_close_request(rt, std::move(b));
  };
  auto first = runtime.spawn_future(opened(runtime, backend)).get();
  ASSERT_TRUE(first && first->ok());
  EXPECT_EQ((*first)->epoch, 1u);

  // The lock is taken inside the try block so that it is released while the exception unwinds.
  // That is what breaks the store: the same request that succeeded above now answers with an error
  // instead of throwing or hanging.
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

// Without a page: a close waits for what writes, confirms the request the lost page left open or
// one of its own, and leaves a confirmed close to its own path.
TEST(CloseStore, ClosingWithoutAPage) {
  using Outcome = PagelessClose::Outcome;
  std::atomic<std::uint64_t> writes = 1;
  WorkspaceStore store;
  EXPECT_EQ(close_when_idle(store, writes).outcome, Outcome::busy) << "a workspace write in flight";
  writes = 0;
  store.operation_active = true;
  EXPECT_EQ(close_when_idle(store, writes).outcome, Outcome::busy) << "a file operation";
  store.operation_active = false;
  EXPECT_EQ(store.generation, 0u) << "nothing was opened while busy";

  // One call opens a request and confirms it, so the store goes straight to closing and there is
  // no moment at which an unanswered close is left.
  const auto closed = close_when_idle(store, writes);
  EXPECT_EQ(closed.outcome, Outcome::closed);
  EXPECT_EQ(closed.epoch, 1u) << "a new epoch: a file operation still checking is no longer current";
  EXPECT_TRUE(store.closing);
  EXPECT_FALSE(has_unanswered_close(store));
  EXPECT_EQ(close_when_idle(store, writes).outcome, Outcome::underway) << "a second close leaves it to the first";

  // Here the request is already open when the page is gone. Its epoch 1 is reused, and
  // `generation` stays at 1.
  WorkspaceStore answering;
  ASSERT_TRUE(register_close_request(answering).opened);
  EXPECT_TRUE(has_unanswered_close(answering));
  const auto taken = close_when_idle(answering, writes);
  EXPECT_EQ(taken.outcome, Outcome::closed);
  EXPECT_EQ(taken.epoch, 1u) << "the open request is confirmed, not a second one opened";
  EXPECT_EQ(answering.generation, 1u);
}

// Two losses within a minute load the page again; the third gives it up for good. A page that
// asks after a loss hears of it once; after a normal start it hears nothing.
TEST(PageWatch, ThirdLossWithinAMinuteGivesThePageUp) {
  using std::chrono::seconds;
  const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  PageWatch watch;
  EXPECT_FALSE(watch.gone());
  EXPECT_FALSE(watch.take_restored());
  EXPECT_EQ(watch.lost(start), PageLoss::reload);
  EXPECT_TRUE(watch.gone());
  // Asking also resets the state: the first call answers true and ends `gone`, so the second one
  // answers false.
  EXPECT_TRUE(watch.take_restored());
  EXPECT_FALSE(watch.gone());
  EXPECT_FALSE(watch.take_restored());
  EXPECT_EQ(watch.lost(start + seconds(30)), PageLoss::reload);
  // At 61 s the loss at 0 s no longer counts, which leaves those at 30 and 61. At 62 s there are
  // three within the minute, 30, 61 and 62, and the page is given up. No page asks between these
  // losses, and they count all the same.
  EXPECT_EQ(watch.lost(start + seconds(61)), PageLoss::reload) << "the first loss is over a minute old";
  EXPECT_EQ(watch.lost(start + seconds(62)), PageLoss::give_up);
  EXPECT_TRUE(watch.gone());
  EXPECT_FALSE(watch.take_restored()) << "no page comes back";
  EXPECT_TRUE(watch.gone());
}

}  // namespace
}  // namespace penwise
