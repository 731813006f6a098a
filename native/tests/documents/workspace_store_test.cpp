/*
 * Opens workspace stores in scratch profiles and checks two guards: the lock file that keeps a
 * second copy of the program out of a profile, and the gate that lets one file operation run at a
 * time. The lock tests call the opener directly and from a child process. The operation tests wrap
 * an opened store in a backend and begin operations on a runtime. An operation's id is the store's
 * generation at its start, so tests make it stale by changing the generation or the closing flags
 * while they hold the store.
 */
#include "documents/workspace_store.h"
#include "storage/file_store.h"
#include "tests/fakes/child_process.h"
#include "tests/fakes/temp_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

namespace penwise {
namespace {

using namespace std::chrono_literals;
using fakes::TempDir;

// A spawned task's value must be default-constructible; a result is carried in an optional.
template <class T>
base::Task<std::optional<T>> optionally(base::Task<T> task) {
  co_return co_await std::move(task);
}

// Blocks the calling thread until the task is done. A task that has not finished after ten seconds
// becomes an exception, which fails the test instead of stalling the whole run. The inner optional
// can be dereferenced unchecked because optionally fills it whenever the task returns.
template <class T>
T await(base::Runtime& runtime, base::Task<T> task) {
  auto future = runtime.spawn_future(optionally(std::move(task)));
  if (future.wait_for(10s) != std::future_status::ready) throw std::runtime_error("task hung");
  return std::move(*future.get());
}

// The store is moved, not copied, because it owns the descriptor that holds the profile lock. From
// here on the lock lasts as long as the backend.
Backend backend_of(WorkspaceStore store) {
  return new_backend(std::move(store));
}

// Opens the store in a child process and answers its sentence, or "" when it opened.
std::string open_in_another_process(const std::string& profile) {
  return fakes::answer_from_child([&] {
    const auto store = open_workspace_store(profile);
    return store ? std::string() : store.error();
  });
}

TEST(OpenWorkspaceStore, CreatesTheProfileAndHoldsItsLockForTheLifeOfTheProcess) {
  TempDir dir;
  // Neither "config" nor the directory inside it exists yet, so opening has to create two levels,
  // and both must come out private to the user.
  const std::string profile = dir.path("config/org.penwise.writer.desktop.preview");
  // This store has to stay alive to the end of the test, since the refusals below depend on the
  // lock it holds.
  auto store = open_workspace_store(profile);
  ASSERT_TRUE(store) << store.error();
  EXPECT_EQ(store->workspace_path, profile + "/workspace.json");
  EXPECT_EQ(fakes::permissions_of(dir.path("config")), 0700u);
  EXPECT_EQ(fakes::permissions_of(profile), 0700u);
  EXPECT_EQ(fakes::permissions_of(profile + "/workspace.lock"), 0600u);
  EXPECT_EQ(fakes::read_file(profile + "/workspace.lock"), "");
  // A restarted program must not inherit the lock.
  EXPECT_TRUE(::fcntl(store->lock_file.get(), F_GETFD) & FD_CLOEXEC);
  EXPECT_EQ(store->generation, 0u);
  EXPECT_FALSE(store->operation_active || store->closing || store->loaded || store->blocked || store->digest_valid ||
               store->close_request.pending);

  // A second copy, in this process or another, is refused while the first keeps its lock.
  EXPECT_EQ(open_workspace_store(profile).error(), kProfileInUse);
  EXPECT_EQ(open_in_another_process(profile), kProfileInUse);
  // Asked again after two refused attempts, because a refusal must not free the first lock. POSIX
  // record locks, for one, vanish as soon as the process closes any descriptor of the file.
  EXPECT_EQ(open_workspace_store(profile).error(), kProfileInUse);
}

TEST(OpenWorkspaceStore, TheLockEndsWithTheProcessThatHeldIt) {
  TempDir dir;
  // A lock file that already exists does not mean the profile is in use. What counts is a lock
  // held by a living process, so this leftover must not block the opening.
  fakes::write_file(dir.path("workspace.lock"), "left by an old version", 0600);
  EXPECT_EQ(open_in_another_process(dir.path()), "");
  auto store = open_workspace_store(dir.path());
  ASSERT_TRUE(store) << store.error();
  EXPECT_EQ(fakes::read_file(dir.path("workspace.lock")), "left by an old version");  // never truncated
}

TEST(OpenWorkspaceStore, RefusesLinksAndWhatIsNotADirectoryOrAFile) {
  TempDir dir;
  ::mkdir(dir.path("real").c_str(), 0700);
  ::symlink(dir.path("real").c_str(), dir.path("linked-profile").c_str());
  fakes::write_file(dir.path("file-profile"), "");
  ::mkdir(dir.path("lock-link").c_str(), 0700);
  fakes::write_file(dir.path("target"), "");
  ::symlink(dir.path("target").c_str(), dir.path("lock-link/workspace.lock").c_str());
  ::mkdir(dir.path("lock-dir").c_str(), 0700);
  ::mkdir(dir.path("lock-dir/workspace.lock").c_str(), 0700);
  ::mkdir(dir.path("lock-fifo").c_str(), 0700);
  ::mkfifo(dir.path("lock-fifo/workspace.lock").c_str(), 0600);
  // The profile itself is a link or a plain file in the first two cases; in the other three the
  // directory is fine but its lock file is a link, a directory or a FIFO. A blocking open of a
  // FIFO can wait for its other end, so that case also shows that the opening returns.
  for (const char* profile : {"linked-profile", "file-profile", "lock-link", "lock-dir", "lock-fifo"}) {
    const auto store = open_workspace_store(dir.path(profile));
    EXPECT_FALSE(store) << profile;
    if (!store) {
      EXPECT_EQ(store.error(), kFileAccessError) << profile;
    }
  }
}

// Members are destroyed in reverse order: the backend lets go of the store first, then the runtime
// ends, and the directory goes last.
class FileOperations : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = open_workspace_store(dir_.path());
    ASSERT_TRUE(store) << store.error();
    backend_ = backend_of(std::move(store).value());
  }

  Result<FileOperation> begin() { return await(runtime_, begin_file_operation(runtime_, backend_)); }

  // Runs the change while the store is held. A failed assertion in here leaves this helper but not
  // the calling test, and an exception from the change passes through with the store still held,
  // which the last test relies on.
  template <class F>
  void with_store(F change) {
    auto locked = backend_.store->lock();
    ASSERT_TRUE(locked);
    change(**locked);
  }

  TempDir dir_;
  base::Runtime runtime_;
  Backend backend_;
};

// Both tasks are started before either is awaited, so either one may win. The winner's operation
// stays alive in its future or in a or b, so the loser finds the gate shut whichever order they
// run in.
TEST_F(FileOperations, OnlyOneRunsAtATime) {
  auto first = runtime_.spawn_future(optionally(begin_file_operation(runtime_, backend_)));
  auto second = runtime_.spawn_future(optionally(begin_file_operation(runtime_, backend_)));
  auto a = std::move(*first.get());
  auto b = std::move(*second.get());
  ASSERT_NE(a.ok(), b.ok());
  EXPECT_EQ((a ? b : a).error(), kFileOperationBusy);
  auto& running = a ? *a : *b;
  EXPECT_TRUE(check_file_operation(*backend_.store, running.id()));
}

TEST_F(FileOperations, EndingAnOperationMakesItStaleAndFreesTheGate) {
  std::uint64_t id = 0;
  {
    auto operation = begin();
    ASSERT_TRUE(operation) << operation.error();
    id = operation->id();
    EXPECT_EQ(begin().error(), kFileOperationBusy);
  }
  // The generation has not moved, so the id still matches it. The check fails because the
  // operation has ended.
  EXPECT_EQ(check_file_operation(*backend_.store, id).error(), kFileOperationCanceled);
  auto next = begin();
  ASSERT_TRUE(next) << next.error();
  // Ending an operation does not advance the generation, so two operations in a row can carry the
  // same id.
  EXPECT_EQ(next->id(), id);
}

TEST_F(FileOperations, ACloseRequestCancelsTheRunningOperationForGood) {
  with_store([](WorkspaceStore& store) { store.generation = 7; });
  // Held in an optional so that the test can end the operation at a chosen point with reset.
  std::optional<Result<FileOperation>> operation(begin());
  ASSERT_TRUE(*operation);
  EXPECT_EQ((*operation)->id(), 7u);

  // A close request opens with epoch 8 ...
  with_store([](WorkspaceStore& store) {
    store.generation += 1;
    store.close_request = {true, store.generation, std::nullopt};
  });
  EXPECT_EQ(check_file_operation(*backend_.store, 7).error(), kFileOperationCanceled);
  EXPECT_EQ(begin().error(), kFileOperationBusy);
  // ... and is aborted: the operation stays stale, though it still holds the gate.
  with_store([](WorkspaceStore& store) { store.close_request.pending = false; });
  // Clearing the pending flag does not revive the operation: its id is 7 while the generation
  // stays at 8.
  EXPECT_EQ(check_file_operation(*backend_.store, 7).error(), kFileOperationCanceled);
  with_store([](WorkspaceStore& store) { EXPECT_TRUE(store.operation_active); });
  operation.reset();

  auto next = begin();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->id(), 8u);
  // The id equals the generation here, so the closing flag alone is what cancels this operation.
  with_store([](WorkspaceStore& store) { store.closing = true; });
  EXPECT_EQ(check_file_operation(*backend_.store, 8).error(), kFileOperationCanceled);
}

TEST_F(FileOperations, NoneStartsWhileAClosingIsUnderWay) {
  with_store([](WorkspaceStore& store) { store.closing = true; });
  EXPECT_EQ(begin().error(), kFileOperationBusy);
  // A refused start must not leave the gate marked as taken, or no later operation could begin.
  with_store([](WorkspaceStore& store) { EXPECT_FALSE(store.operation_active); });
}

TEST_F(FileOperations, AStepThatFailsWhileHoldingTheStoreLeavesItUnavailable) {
  std::optional<Result<FileOperation>> operation(begin());
  ASSERT_TRUE(*operation);
  const std::uint64_t id = (*operation)->id();
  try {
    with_store([](WorkspaceStore& store) {
      // The binding is already stored when the exception comes, so the store really is half
      // changed. Leaving the lock by an exception makes later attempts to lock it fail.
      store.pending.emplace("token", FileBinding{});
      throw std::runtime_error("half done");
    });
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(backend_.store->lock());
  EXPECT_EQ(check_file_operation(*backend_.store, id).error(), kLocalStoreUnavailable);
  operation.reset();  // ending it on a broken store changes nothing and does not throw
  // The answer is that the store is unavailable, not that it is busy, although the operation ended
  // on the broken store.
  EXPECT_EQ(begin().error(), kLocalStoreUnavailable);
}

}  // namespace
}  // namespace penwise
