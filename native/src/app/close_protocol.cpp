/*
 * Runs the closing of the main window as a handshake with the page. A close request is registered
 * in the workspace store under an epoch, the page is told to save, and it answers with ready,
 * progress or failed; a deadline task drops a request that gets no answer in time. Store state
 * changes under the store lock on the blocking pool, where pending marks an open request and
 * closing a confirmed one. Answers for another epoch change nothing. When the page is gone, the
 * close waits until no file work runs and goes ahead without it.
 */
#include "app/close_protocol.h"

#include "ai/ai.h"
#include "app/page_loss.h"
#include "app/window_guard.h"
#include "base/runtime.h"
#include "blogger/blogger.h"
#include "help/help_commands.h"
#include "platform/text.h"
#include "updates/updates.h"

#include <boost/json/object.hpp>
#include <boost/json/string.hpp>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>

namespace penwise {

namespace {

// Runs `step` on the locked store on the blocking pool. Result has no empty state, so the job
// answers through an optional.
template <class T, class Step>
base::Task<Result<T>> on_locked_store(base::Runtime& runtime, Backend backend, Step step) {
  // The job owns its references to the store and the write counter, so they outlive the caller.
  // Callers that still need their Backend afterwards pass a copy.
  auto job = [store = std::move(backend.store), writes = std::move(backend.pending_workspace_writes),
              step = std::move(step)]() mutable -> std::optional<Result<T>> {
    // Declared before the lock, so it is destroyed after it: the mutex is released while the store
    // is still held alive.
    const auto shared = std::move(store);
    auto locked = shared->lock();
    if (!locked) return Result<T>(fail(kLocalStoreUnavailable));
    return Result<T>(step(**locked, *writes));
  };
  std::optional<Result<T>> answer;
  try {
    auto task = runtime.run_blocking(std::move(job));
    answer = co_await std::move(task);
  } catch (...) {
    // An exception from starting or running the job becomes an ordinary failure, so callers of
    // this helper need no handler of their own.
    co_return fail(kLocalFileJobFailed);
  }
  co_return std::move(*answer);
}

// The last private use plane holds U+100000 to U+10FFFD.
constexpr char32_t kFirstInputMark = 0x100000;
// Two less than the plane's 65,536 code points, which leaves out the noncharacters U+10FFFE and
// U+10FFFF. Epoch 65,533 maps to U+10FFFD, and epoch 65,534 wraps round to U+100000.
constexpr std::uint64_t kInputMarks = 0xFFFE;

}  // namespace

char32_t input_mark_of(std::uint64_t epoch) { return kFirstInputMark + static_cast<char32_t>(epoch % kInputMarks); }

// The mark is null when no mark was placed; otherwise it is the UTF-8 text of the same character
// that input_mark_of gives for this epoch.
boost::json::value before_close_notice(std::uint64_t epoch, bool marked) {
  boost::json::value mark = nullptr;
  if (marked) {
    std::string key;
    platform::append_code_point(key, input_mark_of(epoch));
    mark = boost::json::string(key);
  }
  return boost::json::object{{"epoch", epoch}, {"mark", std::move(mark)}};
}

// At most one request is open at a time. A new one takes the raised generation as its epoch, so
// with generation 7 it gets epoch 8, and a late answer for an earlier close no longer matches. It
// also starts without the progress time of the previous request.
OpenedClose register_close_request(WorkspaceStore& store) {
  if (store.close_request.pending || store.closing) return {};
  if (store.generation >= kMaxGeneration) return {};
  store.generation += 1;
  store.close_request = {true, store.generation, std::nullopt};
  return {true, store.generation};
}

// Works only before confirmation; once closing is set, abort_close is the way back. True goes to
// the one caller that really ended the request, which lets the deadline and close_failed compete
// without both announcing an abort.
bool clear_close_request(WorkspaceStore& store, std::uint64_t epoch) {
  if (!store.close_request.pending || store.close_request.epoch != epoch || store.closing) return false;
  store.close_request.pending = false;
  return true;
}

// False means the confirmation is out of date and changes nothing. A running write or file
// operation is a failure instead, and it also drops the request, so the user can start a new
// close. On success pending stays set, because abort_close looks for both flags.
Result<bool> confirm_close(WorkspaceStore& store, const std::atomic<std::uint64_t>& pending_workspace_writes,
                           std::uint64_t epoch) {
  if (!store.close_request.pending || store.close_request.epoch != epoch || store.closing) return false;
  if (pending_workspace_writes.load(std::memory_order_acquire) != 0 || store.operation_active) {
    store.close_request.pending = false;
    return fail(kFileOperationRunning);
  }
  store.closing = true;
  return true;
}

// Only the time is noted here; pass_close_deadline turns it into a later deadline.
bool note_close_progress(WorkspaceStore& store, std::uint64_t epoch, std::chrono::steady_clock::time_point now) {
  if (!store.close_request.pending || store.close_request.epoch != epoch || store.closing) return false;
  store.close_request.progress = now;
  return true;
}

// Each progress report allows another full deadline, but never beyond the ceiling. With a deadline
// of 10 s and a ceiling of 30 s, progress at 8 s moves the end to 18 s, and progress at 25 s moves
// it to 30 s, not 35 s.
DeadlineCheck pass_close_deadline(WorkspaceStore& store, std::uint64_t epoch, std::chrono::steady_clock::time_point opened,
                                  std::chrono::steady_clock::time_point now, const CloseTimings& timings) {
  auto due = opened + timings.deadline;
  if (const auto progress = store.close_request.progress) {
    // The outer max keeps the first deadline as the minimum, even if the ceiling is set shorter
    // than it.
    due = std::max(due, std::min(*progress + timings.deadline, opened + timings.ceiling));
  }
  // Before the due time a live request only gets its new due time back. In every other case the
  // watch ends, and clear_close_request refuses to touch a confirmed or newer request.
  if (now < due && store.close_request.pending && store.close_request.epoch == epoch) return {false, due};
  return {clear_close_request(store, epoch), std::nullopt};
}

// Takes back a confirmed close, so it requires closing to be set, the reverse of
// clear_close_request. Both flags fall together and a new request can be registered.
bool abort_close(WorkspaceStore& store, std::uint64_t epoch) {
  if (!store.close_request.pending || store.close_request.epoch != epoch || !store.closing) return false;
  store.close_request.pending = false;
  store.closing = false;
  return true;
}

// Checks for idleness and confirms in one step under a single lock, so no file operation that
// needs the store can slip in between. A request the page left unanswered is taken over with its
// epoch; otherwise a new one is registered.
PagelessClose close_when_idle(WorkspaceStore& store, const std::atomic<std::uint64_t>& pending_workspace_writes) {
  using Outcome = PagelessClose::Outcome;
  if (store.closing) return {Outcome::underway};
  if (pending_workspace_writes.load(std::memory_order_acquire) != 0 || store.operation_active) return {Outcome::busy};
  if (!store.close_request.pending && !register_close_request(store).opened) return {Outcome::underway};
  store.closing = true;
  return {Outcome::closed, store.close_request.epoch};
}

bool has_unanswered_close(const WorkspaceStore& store) { return store.close_request.pending && !store.closing; }

// This and the next three coroutines run the store function of the same name as one locked job;
// the argument types choose the overload.
base::Task<Result<OpenedClose>> register_close_request(base::Runtime& runtime, Backend backend) {
  auto step = [](WorkspaceStore& store, std::atomic<std::uint64_t>&) { return register_close_request(store); };
  auto task = on_locked_store<OpenedClose>(runtime, std::move(backend), step);
  co_return co_await std::move(task);
}

base::Task<Result<bool>> clear_close_request(base::Runtime& runtime, Backend backend, std::uint64_t epoch) {
  auto step = [epoch](WorkspaceStore& store, std::atomic<std::uint64_t>&) { return clear_close_request(store, epoch); };
  auto task = on_locked_store<bool>(runtime, std::move(backend), step);
  co_return co_await std::move(task);
}

base::Task<Result<bool>> confirm_close(base::Runtime& runtime, Backend backend, std::uint64_t epoch) {
  auto step = [epoch](WorkspaceStore& store, std::atomic<std::uint64_t>& writes) {
    return confirm_close(store, writes, epoch);
  };
  auto task = on_locked_store<bool>(runtime, std::move(backend), step);
  co_return co_await std::move(task);
}

base::Task<Result<bool>> abort_close(base::Runtime& runtime, Backend backend, std::uint64_t epoch) {
  auto step = [epoch](WorkspaceStore& store, std::atomic<std::uint64_t>&) { return abort_close(store, epoch); };
  auto task = on_locked_store<bool>(runtime, std::move(backend), step);
  co_return co_await std::move(task);
}

namespace {

bool closing_allowed(shell::App& app) {
  const auto backend = app.state<Backend>();
  return backend && is_close_allowed(*backend);
}

// The flow started by a hook: its sentence is dropped, the user simply sees nothing happen. A
// signal's close that cannot even start ends the program, as one the page does not confirm does;
// when another close is under way, that one decides.
base::Task<void> close_from_hook(shell::App& app) {
  auto flow = run_close_flow(app, false);
  const auto started = co_await std::move(flow);
  if (!started && started.error() != kCloseUnderway && app.ending_by_signal()) app.end_now();
}

// The installation on the blocking pool; a job that cannot be run to its end has not installed.
base::Task<bool> install_on_pool(base::Runtime& runtime, std::shared_ptr<UpdateBackend> updates,
                                 DownloadedUpdate update) {
  try {
    auto task = runtime.run_blocking(
        [updates = std::move(updates), update = std::move(update)] { return install_update(*updates, update).ok(); });
    co_return co_await std::move(task);
  } catch (...) {
    co_return false;
  }
}

// Sleeps until the due time, then asks the store. Progress noted meanwhile yields a later due time
// and another sleep. The task ends when the store fails or no due time comes back.
base::Task<void> close_deadline(shell::App& app, Backend backend, std::uint64_t epoch,
                                std::chrono::steady_clock::time_point opened) {
  const CloseTimings timings = backend.close_timings;
  auto due = opened + timings.deadline;
  while (true) {
    co_await base::sleep_for(due - std::chrono::steady_clock::now());
    auto passing = on_locked_store<DeadlineCheck>(
        app.runtime(), backend, [epoch, opened, timings](WorkspaceStore& store, std::atomic<std::uint64_t>&) {
          return pass_close_deadline(store, epoch, opened, std::chrono::steady_clock::now(), timings);
        });
    const auto passed = co_await std::move(passing);
    if (!passed.ok()) co_return;
    // The store has already dropped the request at this point, and its lock is free again before
    // the other services and the page are told.
    if (passed->cleared) abort_window_close(app, epoch);
    if (!passed->due) co_return;
    due = *passed->due;
  }
}

// A close request held back: the handshake with the page, or the close without one.
void start_close(shell::App& app) {
  const auto backend = app.state<Backend>();
  if (backend && page_gone(app)) {
    app.runtime().spawn(close_without_page(app, *backend));
  } else {
    app.runtime().spawn(close_from_hook(app));
  }
}

}  // namespace

// Repeats the idle check until the close is confirmed or turns out to belong to someone else. The
// store lock is taken afresh for each try, so running file work can finish in between.
base::Task<void> close_without_page(shell::App& app, Backend backend) {
  PagelessClose closed;
  while (true) {
    auto closing = on_locked_store<PagelessClose>(app.runtime(), backend,
                                                  [](WorkspaceStore& store, std::atomic<std::uint64_t>& writes) {
                                                    return close_when_idle(store, writes);
                                                  });
    const auto answer = co_await std::move(closing);
    // A broken store cannot say that nothing writes; a signal's end still ends, as it does when
    // the handshake cannot start.
    if (!answer && app.ending_by_signal()) app.end_now();
    // With a close already under way, that flow leads to the exit, and a second one here would
    // compete with it.
    if (!answer || answer->outcome == PagelessClose::Outcome::underway) co_return;
    if (answer->outcome == PagelessClose::Outcome::closed) {
      closed = *answer;
      break;
    }
    co_await base::sleep_for(backend.close_timings.ready_poll);
  }
  auto leaving = leave_confirmed_close(app, std::move(backend), closed.epoch);
  static_cast<void>(co_await std::move(leaving));
}

// Acts only on a request that is open and not yet confirmed. The check and the close are separate
// jobs, so close_when_idle looks at the state again and stands back if the close was confirmed in
// between.
base::Task<void> finish_unanswered_close(shell::App& app, Backend backend) {
  auto asking = on_locked_store<bool>(app.runtime(), backend, [](WorkspaceStore& store, std::atomic<std::uint64_t>&) {
    return has_unanswered_close(store);
  });
  const auto unanswered = co_await std::move(asking);
  if (!unanswered || !*unanswered) co_return;
  auto closing = close_without_page(app, std::move(backend));
  co_await std::move(closing);
}

void on_window_event(shell::App& app, shell::WindowEvent& event) {
  if (event.label() != kMainWindowLabel) return;
  if (event.kind() == shell::WindowEvent::Kind::page_lost) {
    on_page_lost(app);
    return;
  }
  if (event.kind() != shell::WindowEvent::Kind::close_requested) return;
  if (closing_allowed(app)) return;
  // The event has to be stopped inside the hook, because the handshake runs later as a spawned
  // task. The program leaves only after allow_close, when closing_allowed lets such events pass.
  event.prevent_close();
  start_close(app);
}

void on_run_event(shell::App& app, shell::RunEvent& event) {
  if (event.kind() != shell::RunEvent::Kind::exit_requested) return;
  if (closing_allowed(app)) return;
  event.prevent_exit();
  start_close(app);
}

// Success means that the handshake has started, not that the window is closed. Registration comes
// first because its epoch ties the update, AI and help steps to this one close.
base::Task<Result<void>> run_close_flow(shell::App& app, bool install) {
  const auto backend = app.state<Backend>();
  if (!backend) co_return fail(kLocalStoreUnavailable);
  if (is_close_allowed(*backend)) co_return fail(kCloseUnderway);
  auto registering = register_close_request(app.runtime(), *backend);
  const auto opened = co_await std::move(registering);
  if (!opened) co_return opened.failure();
  if (!opened->opened) co_return fail(kCloseUnderway);
  const std::uint64_t epoch = opened->epoch;

  if (install) {
    const auto updates = app.state<UpdateBackend>();
    auto begun = updates ? begin_update_install(*updates, epoch) : Result<void>(fail(kUpdateNotInstalled));
    if (!begun) {
      // The installation is prepared before the AI work, help or the page hear of the close, so a
      // refusal here only has to clear the store's request and needs no abort notice.
      auto clearing = clear_close_request(app.runtime(), *backend, epoch);
      static_cast<void>(co_await std::move(clearing));
      co_return begun.failure();
    }
  }
  // From here on an aborted close has to be undone through abort_window_close with the same epoch.
  // The Blogger cancel takes no epoch and has no counterpart there.
  if (const auto ai = app.state<AiBackend>()) begin_ai_closing(*ai, epoch);
  if (const auto help = app.state<HelpBackend>()) begin_help_closing(*help, epoch);
  if (const auto blogger = app.state<BloggerBackend>()) send_blogger_cancel(*blogger);
  // The page stores once this mark has come: every key typed before the close has then reached it.
  // The notice follows the mark, so that it can say whether the page is to wait for one; the
  // deadline counts from the notice, which a starved main thread may send late.
  app.mark_input(kMainWindowLabel, input_mark_of(epoch), [&app, backend = *backend, epoch](bool marked) {
    app.emit_to(kMainWindowLabel, kBeforeCloseEvent, before_close_notice(epoch, marked));
    app.runtime().spawn(close_deadline(app, backend, epoch, std::chrono::steady_clock::now()));
  });
  co_return Result<void>{};
}

// Ends the closing state of the other services and tells the page. It leaves the store's request
// alone; that is cleared separately under the store lock.
void abort_window_close(shell::App& app, std::uint64_t epoch) {
  // A termination signal gives no second chance: nobody is left to close the window later.
  if (app.ending_by_signal()) {
    app.end_now();
    return;
  }
  if (const auto ai = app.state<AiBackend>()) end_ai_closing(*ai, epoch);
  if (const auto help = app.state<HelpBackend>()) end_help_closing(*help, epoch);
  if (const auto updates = app.state<UpdateBackend>()) abort_update_install(*updates, epoch);
  app.emit_to(kMainWindowLabel, kCloseAbortedEvent, nullptr);
}

// The page's word that it has saved. The AI work must settle first, then the store confirms the
// close, and only then does the program install or exit.
base::Task<Result<boost::json::value>> close_ready(shell::App& app, Backend backend, std::uint64_t epoch) {
  const CloseTimings timings = backend.close_timings;
  const auto deadline = std::chrono::steady_clock::now() + timings.ready_wait;
  if (const auto ai = app.state<AiBackend>()) {
    while (true) {
      const AiSettling settling = ai_settling(*ai, epoch);
      if (settling == AiSettling::unavailable) co_return fail(kAiUnavailable);
      if (settling == AiSettling::stale) co_return fail(kCloseRequestGone);
      if (settling == AiSettling::settled) break;
      // Tested after the state, so even a zero wait looks once. Running out of time leaves the
      // request open: the page can answer again, or close_deadline ends it.
      if (std::chrono::steady_clock::now() >= deadline) co_return fail(kAiStillRunning);
      co_await base::sleep_for(timings.ready_poll);
    }
  }

  auto confirming = confirm_close(app.runtime(), backend, epoch);
  const auto confirmed = co_await std::move(confirming);
  if (!confirmed) {
    // The handshake cannot go on after a failed confirmation, so the services that began closing
    // are released and the page learns of the abort.
    abort_window_close(app, epoch);
    co_return confirmed.failure();
  }
  // No abort here: a second answer for the same epoch also ends up as false, and undoing the
  // services would disturb the close that is already confirmed.
  if (!*confirmed) co_return fail(kStaleCloseConfirmation);
  auto leaving = leave_confirmed_close(app, std::move(backend), epoch);
  co_return co_await std::move(leaving);
}

// Expects closing to be set already, which keeps new close requests out while an installation
// runs. Without an update prepared for this epoch it goes straight to the exit.
base::Task<Result<boost::json::value>> leave_confirmed_close(shell::App& app, Backend backend, std::uint64_t epoch) {
  const auto updates = app.state<UpdateBackend>();
  if (auto update = updates ? take_update_for_install(*updates, epoch) : std::nullopt) {
    auto installing = install_on_pool(app.runtime(), updates, std::move(*update));
    const bool installed = co_await std::move(installing);
    if (installed) {
      // Set before the restart, as before the exit below, so that on_window_event and on_run_event
      // no longer hold the program back.
      allow_close(backend);
      app.restart(updates->services.executable);
      co_return boost::json::value(nullptr);
    }
    // The program stays open after a failed installation, so the confirmed close is withdrawn
    // first. The services and the page are told only if this epoch was still the confirmed one.
    auto aborting = abort_close(app.runtime(), backend, epoch);
    const auto aborted = co_await std::move(aborting);
    if (aborted.ok() && *aborted) abort_window_close(app, epoch);
    co_return fail(kUpdateNotInstalled);
  }
  allow_close(backend);
  app.exit(0);
  co_return boost::json::value(nullptr);
}

// The page could not get ready. A report for an old or already confirmed close changes nothing and
// still gets a null answer; only a store failure is passed on as an error.
base::Task<Result<boost::json::value>> close_failed(shell::App& app, Backend backend, std::uint64_t epoch) {
  auto clearing = clear_close_request(app.runtime(), std::move(backend), epoch);
  const auto cleared = co_await std::move(clearing);
  if (!cleared) co_return cleared.failure();
  if (*cleared) abort_window_close(app, epoch);
  co_return boost::json::value(nullptr);
}

// Answers null whether or not the time was noted, so a late report for a finished close is no
// error for the page.
base::Task<Result<boost::json::value>> close_progress(shell::App& app, Backend backend, std::uint64_t epoch) {
  auto noting = on_locked_store<bool>(app.runtime(), std::move(backend),
                                      [epoch](WorkspaceStore& store, std::atomic<std::uint64_t>&) {
                                        return note_close_progress(store, epoch, std::chrono::steady_clock::now());
                                      });
  const auto noted = co_await std::move(noting);
  if (!noted) co_return noted.failure();
  co_return boost::json::value(nullptr);
}

base::Task<Result<boost::json::value>> request_update_install(shell::App& app, const UpdateBackend& updates) {
  const auto snapshot = update_snapshot(updates);
  if (!snapshot) co_return snapshot.failure();
  // Checked before the flow starts, so that no close request is opened and no work cancelled when
  // nothing can be installed.
  if (!snapshot->can_install) co_return fail(kNoUpdateToInstall);
  auto flow = run_close_flow(app, true);
  const auto started = co_await std::move(flow);
  if (!started) co_return started.failure();
  // Null only says that the close has begun; the installation itself happens in
  // leave_confirmed_close, once the close is confirmed.
  co_return boost::json::value(nullptr);
}

}  // namespace penwise
