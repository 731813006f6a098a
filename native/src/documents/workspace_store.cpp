#include "documents/workspace_store.h"

#include "documents/validation.h"
#include "platform/utf16.h"
#include "storage/file_store.h"

#include <boost/json/string.hpp>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

namespace penwise {

namespace {

// Enough for the texts a store meets: the new one, the current file and its ".previous" copy.
constexpr std::size_t kRememberedDigests = 4;

void remember_valid(WorkspaceStore& store, const platform::Sha256& digest) {
  std::erase(store.validated, digest);
  if (store.validated.size() == kRememberedDigests) store.validated.erase(store.validated.begin());
  store.validated.push_back(digest);
}

bool passed_before(const WorkspaceStore& store, const platform::Sha256& digest) {
  return std::ranges::find(store.validated, digest) != store.validated.end();
}

// `validate_workspace`, answered from the digests that already passed where it can.
Result<void> check_workspace(WorkspaceStore& store, std::string_view bytes, const platform::Sha256& digest) {
  if (!passed_before(store, digest)) {
    if (auto valid = validate_workspace(bytes); !valid) return valid;
  }
  remember_valid(store, digest);
  return {};
}

// The checks of a workspace text found on disk. A text that passed before is UTF-8 already: a valid
// workspace is JSON, and the JSON reader takes nothing else.
Result<void> check_workspace_file(WorkspaceStore& store, std::string_view bytes, const platform::Sha256& digest) {
  if (!passed_before(store, digest) && !platform::is_valid_utf8(bytes)) return fail(kNotUtf8Text);
  return check_workspace(store, bytes, digest);
}

Result<std::optional<std::string>> read_workspace(WorkspaceStore& store) {
  auto current = read_optional(store.workspace_path, kMaxWorkspaceBytes);
  if (!current) return current.failure();
  if (!*current) {
    // Gone after this process read or wrote it: someone else removed it.
    if (store.loaded && store.digest_valid) return fail(kWorkspaceStopped);
    store.digest_valid = false;
    store.loaded = true;
    return current;
  }
  const platform::Sha256 digest = platform::sha256(**current);
  if (store.loaded && !(store.digest_valid && digest == store.digest)) return fail(kWorkspaceStopped);
  if (auto valid = check_workspace_file(store, **current, digest); !valid) return valid.failure();
  store.digest = digest;
  store.digest_valid = true;
  store.loaded = true;
  return current;
}

// The steps of a store from the first read of the current file on.
Result<void> replace_workspace(WorkspaceStore& store, std::string_view contents, const platform::Sha256& new_digest) {
  const std::string& path = store.workspace_path;
  auto current = read_optional(path, kMaxWorkspaceBytes);
  if (!current) return current.failure();
  if (*current) {
    const platform::Sha256 digest = platform::sha256(**current);
    if (!store.digest_valid || digest != store.digest) return fail(kWorkspaceStopped);
    if (auto valid = check_workspace_file(store, **current, digest); !valid) return valid;
  } else if (store.digest_valid) {
    return fail(kWorkspaceStopped);
  }

  const std::string copy = previous_path(path);
  {
    auto previous = read_optional(copy, kMaxWorkspaceBytes);
    if (!previous) return previous.failure();
    if (*previous) {
      if (auto valid = check_workspace_file(store, **previous, platform::sha256(**previous)); !valid) return valid;
    }
  }
  if (*current && !write_atomically(copy, **current)) return fail(kFileAccessError);

  // Whole bytes: a same-size rewrite within one clock tick counts as a change too.
  auto again = read_optional(path, kMaxWorkspaceBytes);
  if (!again) return again.failure();
  if (*again != *current) return fail(kChangedByAnotherProcess);
  if (!write_atomically(path, contents)) return fail(kFileAccessError);
  store.digest = new_digest;
  store.digest_valid = true;
  return {};
}

// One `store_workspace` call in flight, counted from before its step starts until the step has
// ended or was dropped unrun.
class PendingWrite {
 public:
  explicit PendingWrite(std::shared_ptr<std::atomic<std::uint64_t>> counter) : counter_(std::move(counter)) {
    counter_->fetch_add(1);
  }
  PendingWrite(PendingWrite&& other) noexcept = default;
  PendingWrite& operator=(PendingWrite&&) = delete;
  PendingWrite(const PendingWrite&) = delete;
  PendingWrite& operator=(const PendingWrite&) = delete;
  ~PendingWrite() {
    if (counter_) counter_->fetch_sub(1);
  }

 private:
  std::shared_ptr<std::atomic<std::uint64_t>> counter_;
};

template <class Step>
base::Task<Result<boost::json::value>> run_workspace_step(base::Runtime& runtime, Step step) {
  try {
    auto job = runtime.run_blocking(std::move(step));
    co_return co_await std::move(job);
  } catch (...) {
    co_return fail(kLocalFileJobFailed);
  }
}

}  // namespace

Result<WorkspaceStore> open_workspace_store(const std::string& profile_directory) {
  auto lock_file = lock_profile_file(profile_directory, "workspace.lock", kFileAccessError, kProfileInUse);
  if (!lock_file) return lock_file.failure();

  WorkspaceStore store;
  store.workspace_path = path_in(profile_directory, "workspace.json");
  store.lock_file = std::move(*lock_file);
  return store;
}

Backend new_backend(WorkspaceStore store, CloseTimings close_timings) {
  return Backend{
      .store = std::make_shared<SharedWorkspaceStore>(std::in_place, std::move(store)),
      .close_allowed = std::make_shared<std::atomic<bool>>(false),
      .pending_workspace_writes = std::make_shared<std::atomic<std::uint64_t>>(0),
      .close_timings = close_timings,
  };
}

bool is_close_allowed(const Backend& backend) { return backend.close_allowed->load(std::memory_order_acquire); }

void allow_close(const Backend& backend) { backend.close_allowed->store(true, std::memory_order_release); }

FileOperation::~FileOperation() {
  if (backend_.store) end_file_operation(*backend_.store);
}

base::Task<Result<FileOperation>> begin_file_operation(base::Runtime& runtime, Backend backend) {
  const FileOperation::Key key;
  // The guard is made inside the step: if this task is dropped before it resumes, the guard goes
  // with the step's result and the flag does not stay set.
  auto step = [key, backend]() -> Result<FileOperation> {
    auto store = backend.store->lock();
    if (!store) return fail(kLocalStoreUnavailable);
    if ((*store)->operation_active || (*store)->close_request.pending || (*store)->closing) {
      return fail(kFileOperationBusy);
    }
    (*store)->operation_active = true;
    const std::uint64_t id = (*store)->generation;
    store.reset();
    return FileOperation(key, backend, id);
  };
  try {
    auto job = runtime.run_blocking(std::move(step));
    co_return co_await std::move(job);
  } catch (...) {
    co_return fail(kLocalFileJobFailed);
  }
}

void end_file_operation(SharedWorkspaceStore& store) {
  if (auto locked = store.lock()) (*locked)->operation_active = false;
}

bool is_current_operation(const WorkspaceStore& store, std::uint64_t id) {
  return store.operation_active && store.generation == id && !store.closing;
}

Result<void> check_file_operation(SharedWorkspaceStore& store, std::uint64_t id) {
  auto locked = store.lock();
  if (!locked) return fail(kLocalStoreUnavailable);
  if (!is_current_operation(**locked, id)) return fail(kFileOperationCanceled);
  return {};
}

Result<std::optional<std::string>> load_workspace_file(WorkspaceStore& store) {
  if (store.blocked) return fail(kWorkspaceStopped);
  auto text = read_workspace(store);
  if (!text) store.blocked = true;
  return text;
}

Result<void> store_workspace_file(WorkspaceStore& store, std::string_view contents) {
  if (store.blocked || !store.loaded || store.closing) return fail(kWorkspaceStopped);
  const platform::Sha256 digest = platform::sha256(contents);
  if (auto valid = check_workspace(store, contents, digest); !valid) return valid;
  auto replaced = replace_workspace(store, contents, digest);
  if (!replaced) store.blocked = true;
  return replaced;
}

base::Task<Result<boost::json::value>> load_workspace(base::Runtime& runtime, Backend backend) {
  auto step = [store = std::move(backend.store)]() mutable -> Result<boost::json::value> {
    const auto shared = std::move(store);
    auto locked = shared->lock();
    if (!locked) return fail(kLocalStoreUnavailable);
    auto text = load_workspace_file(**locked);
    locked.reset();
    if (!text) return text.failure();
    if (!*text) return boost::json::value(nullptr);
    return boost::json::value(boost::json::string(**text));
  };
  auto task = run_workspace_step(runtime, std::move(step));
  co_return co_await std::move(task);
}

base::Task<Result<boost::json::value>> store_workspace(base::Runtime& runtime, Backend backend,
                                                        boost::json::object arguments) {
  boost::json::value* argument = arguments.if_contains("contents");
  if (argument == nullptr || !argument->is_string()) co_return fail(kInvalidContentsArgument);
  PendingWrite pending(std::move(backend.pending_workspace_writes));
  auto step = [store = std::move(backend.store), contents = std::move(argument->get_string()),
               pending = std::move(pending)]() mutable -> Result<boost::json::value> {
    // What the step holds goes when it ends, not whenever the pool lets go of the job.
    const PendingWrite held = std::move(pending);
    const auto shared = std::move(store);
    const boost::json::string text = std::move(contents);
    auto locked = shared->lock();
    if (!locked) return fail(kLocalStoreUnavailable);
    auto stored = store_workspace_file(**locked, {text.data(), text.size()});
    if (!stored) return stored.failure();
    return boost::json::value(nullptr);
  };
  auto task = run_workspace_step(runtime, std::move(step));
  co_return co_await std::move(task);
}

base::Task<Result<boost::json::value>> block_workspace(base::Runtime& runtime, Backend backend) {
  auto step = [store = std::move(backend.store)]() mutable -> Result<boost::json::value> {
    const auto shared = std::move(store);
    auto locked = shared->lock();
    if (!locked) return fail(kLocalStoreUnavailable);
    (*locked)->blocked = true;
    return boost::json::value(nullptr);
  };
  auto task = run_workspace_step(runtime, std::move(step));
  co_return co_await std::move(task);
}

}  // namespace penwise
