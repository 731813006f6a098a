#include "documents/workspace_store.h"

#include "documents/validation.h"
#include "platform/utf16.h"
#include "storage/file_store.h"

#include <boost/json/string.hpp>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <future>
#include <optional>

namespace penwise {

namespace {

// Enough for the texts a store meets: the new one, the current file and its ".previous" copy.
constexpr std::size_t kRememberedDigests = 4;

void remember_valid(WorkspaceStore& store, const platform::Sha256& digest) {
  std::erase(store.validated, digest);
  if (store.validated.size() == kRememberedDigests) store.validated.erase(store.validated.begin());
  store.validated.push_back(digest);
}

// The checks of a workspace text found on disk, answered from the digests that already passed
// where it can. A text that passed before is UTF-8 already: a valid workspace is JSON, and the
// JSON reader takes nothing else.
Result<void> check_workspace_file(WorkspaceStore& store, std::string_view bytes, const platform::Sha256& digest) {
  if (std::ranges::find(store.validated, digest) == store.validated.end()) {
    if (!platform::is_valid_utf8(bytes)) return fail(kNotUtf8Text);
    if (auto valid = validate_workspace(bytes); !valid) return valid;
  }
  remember_valid(store, digest);
  return {};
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

// What a store has read, checked and written under temporary names before anything is renamed
// into place.
struct PreparedStore {
  std::optional<std::string> current;
  std::optional<PendingReplacement> previous_copy;
  // A failed write of the new text is answered where the plain order meets it: after the copy.
  Result<PendingReplacement> new_file;
};

// The steps of a store that change nothing on disk: the reads and checks of the current file and
// its ".previous" copy, and the writes of both replacements under temporary names.
Result<PreparedStore> prepare_store(WorkspaceStore& store, std::string_view contents) {
  const std::string& path = store.workspace_path;
  auto current = read_optional(path, kMaxWorkspaceBytes);
  if (!current) return current.failure();
  if (*current) {
    const platform::Sha256 digest = platform::sha256(**current);
    if (!store.digest_valid || digest != store.digest) return fail(kWorkspaceStopped);
    if (auto valid = check_workspace_file(store, **current, digest); !valid) return valid.failure();
  } else if (store.digest_valid) {
    return fail(kWorkspaceStopped);
  }

  const std::string copy = previous_path(path);
  auto previous = read_optional(copy, kMaxWorkspaceBytes);
  if (!previous) return previous.failure();
  // The copy found on disk is hashed and checked while both replacements are written; its verdict
  // still comes before theirs. Nothing else touches the store meanwhile.
  auto checking_previous = std::async(std::launch::async, [&store, &found = *previous]() -> Result<void> {
    if (!found) return {};
    auto valid = check_workspace_file(store, *found, platform::sha256(*found));
    found.reset();
    return valid;
  });

  std::optional<Result<PendingReplacement>> copy_written;
  if (*current) copy_written.emplace(prepare_replacement(copy, **current));
  auto new_file = prepare_replacement(path, contents);
  if (auto valid = checking_previous.get(); !valid) return valid.failure();
  std::optional<PendingReplacement> previous_copy;
  if (copy_written) {
    if (!*copy_written) return fail(kFileAccessError);
    previous_copy.emplace(std::move(**copy_written));
  }
  return PreparedStore{std::move(*current), std::move(previous_copy), std::move(new_file)};
}

// The steps that change the files, once the new text has passed.
Result<void> finish_store(WorkspaceStore& store, PreparedStore prepared, const platform::Sha256& new_digest) {
  if (prepared.previous_copy && !commit_replacement(std::move(*prepared.previous_copy))) {
    return fail(kFileAccessError);
  }
  // Whole bytes: a same-size rewrite within one clock tick counts as a change too.
  auto again = read_optional(store.workspace_path, kMaxWorkspaceBytes);
  if (!again) return again.failure();
  if (*again != prepared.current) return fail(kChangedByAnotherProcess);
  if (!prepared.new_file || !commit_replacement(std::move(*prepared.new_file))) return fail(kFileAccessError);
  store.digest = new_digest;
  store.digest_valid = true;
  return {};
}

// The new text's verdict and digest, each worked out on a thread of its own.
std::future<Result<void>> validate_beside(std::string_view contents) {
  return std::async(std::launch::async, [contents] { return validate_workspace(contents); });
}

std::future<platform::Sha256> hash_beside(std::string_view contents) {
  return std::async(std::launch::async, [contents] { return platform::sha256(contents); });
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

// The new text is validated, every time, and hashed while the file work that changes nothing runs;
// its verdict still comes first, and a text that fails it leaves the store as it was.
Result<void> store_workspace_file(WorkspaceStore& store, std::string_view contents) {
  if (store.blocked || !store.loaded || store.closing) return fail(kWorkspaceStopped);
  auto validating = validate_beside(contents);
  auto hashing = hash_beside(contents);
  auto prepared = prepare_store(store, contents);
  if (auto valid = validating.get(); !valid) return valid;
  const platform::Sha256 digest = hashing.get();
  remember_valid(store, digest);
  auto replaced =
      prepared ? finish_store(store, std::move(*prepared), digest) : Result<void>(prepared.failure());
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
