/*
 * Moves the store through a close: a request sets `pending` under a new number, a confirmation
 * carrying that number sets `closing`, and clearing or aborting takes it back. An answer with
 * another number changes nothing. Each awaitable form wraps its plain namesake in a step that
 * on_locked_store runs under the lock.
 */
#include "src/close_protocol.h"

#include <optional>
#include <utility>

namespace penwise {

namespace {

// Runs `step` on the locked store on the blocking pool. Result has no empty state, so the job
// answers through an optional.
template <class T, class Step>
shell::Task<Result<T>> on_locked_store(shell::Runtime& runtime, Backend backend, Step step) {
  auto job = [store = std::move(backend.store), writes = std::move(backend.pending_workspace_writes),
              step = std::move(step)]() mutable -> std::optional<Result<T>> {
    // Declared before `locked` and so destroyed after it: the lock is released while the store
    // still exists.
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
    co_return fail(kLocalFileJobFailed);
  }
  // The job returns a value on both of its paths, so the optional is filled here.
  co_return std::move(*answer);
}

}  // namespace

OpenedClose register_close_request(WorkspaceStore& store) {
  if (store.close_request.pending || store.closing) return {};
  // Refused at the limit, so a number is not reused.
  if (store.generation >= kMaxGeneration) return {};
  // From 7 the request becomes 8, and a late answer to 7 no longer matches. A file operation begun
  // under 7 also stops passing is_current_operation.
  store.generation += 1;
  store.close_request = {true, store.generation};
  return {true, store.generation};
}

bool clear_close_request(WorkspaceStore& store, std::uint64_t epoch) {
  // Once confirmed, a close can be taken back only through abort_close.
  if (!store.close_request.pending || store.close_request.epoch != epoch || store.closing) return false;
  store.close_request.pending = false;
  return true;
}

Result<bool> confirm_close(WorkspaceStore& store, const std::atomic<std::uint64_t>& pending_workspace_writes,
                           std::uint64_t epoch) {
  if (!store.close_request.pending || store.close_request.epoch != epoch || store.closing) return false;
  if (pending_workspace_writes.load(std::memory_order_acquire) != 0 || store.operation_active) {
    // Withdrawing the request lets new file operations begin again; the next attempt to close
    // needs a new number.
    store.close_request.pending = false;
    return fail(kFileOperationRunning);
  }
  // `pending` stays set, because abort_close requires both flags.
  store.closing = true;
  return true;
}

bool abort_close(WorkspaceStore& store, std::uint64_t epoch) {
  if (!store.close_request.pending || store.close_request.epoch != epoch || !store.closing) return false;
  store.close_request.pending = false;
  store.closing = false;
  return true;
}

shell::Task<Result<OpenedClose>> register_close_request(shell::Runtime& runtime, Backend backend) {
  auto step = [](WorkspaceStore& store, std::atomic<std::uint64_t>&) { return register_close_request(store); };
  auto task = on_locked_store<OpenedClose>(runtime, std::move(backend), step);
  co_return co_await std::move(task);
}

shell::Task<Result<bool>> clear_close_request(shell::Runtime& runtime, Backend backend, std::uint64_t epoch) {
  auto step = [epoch](WorkspaceStore& store, std::atomic<std::uint64_t>&) { return clear_close_request(store, epoch); };
  auto task = on_locked_store<bool>(runtime, std::move(backend), step);
  co_return co_await std::move(task);
}

shell::Task<Result<bool>> confirm_close(shell::Runtime& runtime, Backend backend, std::uint64_t epoch) {
  auto step = [epoch](WorkspaceStore& store, std::atomic<std::uint64_t>& writes) {
    return confirm_close(store, writes, epoch);
  };
  auto task = on_locked_store<bool>(runtime, std::move(backend), step);
  co_return co_await std::move(task);
}

shell::Task<Result<bool>> abort_close(shell::Runtime& runtime, Backend backend, std::uint64_t epoch) {
  auto step = [epoch](WorkspaceStore& store, std::atomic<std::uint64_t>&) { return abort_close(store, epoch); };
  auto task = on_locked_store<bool>(runtime, std::move(backend), step);
  co_return co_await std::move(task);
}

}  // namespace penwise
