#include "src/commands.h"

#include "src/file_store.h"

#include <fcntl.h>
#include <sys/stat.h>


namespace penwise {

namespace {

std::string join(const std::string& directory, std::string_view name) {
  return directory.ends_with('/') ? directory + std::string(name) : directory + "/" + std::string(name);
}

}  // namespace

Result<WorkspaceStore> open_workspace_store(const std::string& profile_directory) {
  auto& fs = platform::file_system_calls();
  if (profile_directory.empty() || profile_directory.find('\0') != std::string::npos ||
      !platform::create_directories(profile_directory)) {
    return fail(kFileAccessError);
  }
  struct stat info {};
  if (fs.lstat(profile_directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return fail(kFileAccessError);

  const std::string lock_path = join(profile_directory, "workspace.lock");
  if (fs.lstat(lock_path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return fail(kFileAccessError);
  // Whatever was swapped in since the look above, a link is not followed, a FIFO does not block
  // and only a regular file is taken.
  platform::UniqueFd lock_file(
      fs.open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!lock_file || fs.fstat(lock_file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return fail(kFileAccessError);
  if (!platform::try_lock_exclusive(lock_file.get())) return fail(kProfileInUse);

  WorkspaceStore store;
  store.workspace_path = join(profile_directory, "workspace.json");
  store.lock_file = std::move(lock_file);
  return store;
}

FileOperation::~FileOperation() {
  if (backend_.store) end_file_operation(*backend_.store);
}

shell::Task<Result<FileOperation>> begin_file_operation(shell::Runtime& runtime, Backend backend) {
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

}  // namespace penwise
