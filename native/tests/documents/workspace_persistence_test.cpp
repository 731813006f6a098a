/*
 * Exercises loading, storing and blocking a workspace file through the real back-end tasks, on
 * files in a temporary profile directory. A fixture owns the directory, the runtime and the back
 * end, and reduces each task's reply to a string that the tests compare. The store must be loaded
 * before it accepts a write, and it compares the file on disk with what it last loaded or stored.
 * When the two differ it refuses and stays blocked, whereas an invalid new text is refused without
 * blocking. A successful store moves the old bytes to the previous copy. The later tests inject
 * file-system failures, hold the store's lock and throw while it is held.
 */
#include "documents/workspace_store.h"
#include "storage/file_store.h"
#include "tests/fakes/faulty_file_system.h"
#include "tests/fakes/temp_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace penwise {
namespace {

using namespace std::chrono_literals;
using fakes::FaultyFileSystem;
using fakes::read_file;
using fakes::TempDir;
using fakes::write_file;

// Error texts are spelled out here and compared byte for byte, so a change of wording in the
// store's answers fails these tests.
constexpr std::string_view kDuplicateIds = "Belge kimlikleri yineleniyor.";
constexpr std::string_view kBadWorkspace = "Belge alanı geçersiz.";

// Both arguments are pasted into the JSON unescaped, so they must not contain quotes or
// backslashes. The \n sits in a raw string, so it stays a backslash and an n, which JSON reads as
// a newline; a real line break there would make the text invalid JSON.
std::string document(std::string_view text, std::string_view id) {
  return R"({"id":")" + std::string(id) + R"(","title":"Başlık","delta":{"ops":[{"insert":")" + std::string(text) +
         R"(\n"}]},"createdAt":"2024-01-01T00:00:00.000Z","updatedAt":"2024-01-01T00:00:00.000Z"})";
}

// A workspace text with one document whose text is `text`.
std::string workspace(std::string_view text, std::string_view id = "doc-1") {
  return R"({"version":1,"activeId":")" + std::string(id) + R"(","documents":[)" + document(text, id) + "]}";
}

// Compact, as the page sends it: the back end must write these bytes as they are.
const std::string first = workspace("Birinci sürüm 😀");
const std::string second = workspace("İkinci sürüm");
const std::string third = workspace("Üçüncü sürüm");

// Wraps the task's result in an optional, so a caller dereferences what the future returns before
// it reaches the Result itself.
template <class T>
base::Task<std::optional<T>> optionally(base::Task<T> task) {
  co_return co_await std::move(task);
}

// Flattens a reply to one comparable string: the error text, "null" for a JSON null, or the string
// itself. Success and failure share this form, so a test tells them apart by the exact text.
std::string outcome(const Result<boost::json::value>& result) {
  if (!result) return result.error();
  if (result->is_null()) return "null";
  if (result->is_string()) return std::string(result->get_string());
  return "unexpected reply";
}

// What another program does to the files of a store that has loaded.
struct ChangeOnDisk {
  const char* name;
  // Receives the path of the workspace file itself; a case aimed at the copy derives that path
  // with previous_path.
  std::function<void(const std::string& target)> apply;
};

// Members are destroyed in reverse order of declaration, so the back end goes before the runtime
// and the directory it works on.
class WorkspacePersistence : public ::testing::Test {
 protected:
  void SetUp() override { open(); }

  // The store of the profile directory, opened as the program opens it.
  void open() {
    // A failed ASSERT returns only from this function. Called from SetUp it keeps the test body
    // from running, but after open_fresh the test carries on with an empty back end.
    auto store = open_workspace_store(dir_->path());
    ASSERT_TRUE(store) << store.error();
    backend_ = new_backend(std::move(store).value());
  }

  // Starts again with a fresh store on a new, empty profile directory.
  void open_fresh() {
    // The old back end is dropped before its directory is replaced, so no store outlives the
    // directory it was opened on.
    backend_ = {};
    dir_.emplace();
    open();
  }

  // Runs the task on the runtime and waits on the test thread. A task still unfinished after 20
  // seconds throws, which fails the test with a clear message.
  std::string await(base::Task<Result<boost::json::value>> task) {
    auto future = runtime_.spawn_future(optionally(std::move(task)));
    if (future.wait_for(20s) != std::future_status::ready) throw std::runtime_error("task hung");
    return outcome(*future.get());
  }

  std::string load() { return await(load_workspace(runtime_, backend_)); }
  std::string block() { return await(block_workspace(runtime_, backend_)); }
  std::string store(std::string_view contents) {
    boost::json::object arguments;
    arguments["contents"] = contents;
    return await(store_workspace(runtime_, backend_, std::move(arguments)));
  }

  struct State {
    bool loaded, blocked, digest_valid;
    platform::Sha256 digest;
  };

  // Copies the fields under the lock and releases it on return, so a test can check them and then
  // call load or store without holding up the step that needs the same lock. It throws because
  // ASSERT cannot be used in a function that returns a value.
  State snapshot() {
    auto locked = backend_.store->lock();
    if (!locked) throw std::runtime_error("store unavailable");
    return {(*locked)->loaded, (*locked)->blocked, (*locked)->digest_valid, (*locked)->digest};
  }

  // Runs the change while the lock is held. An exception from it unwinds through the held lock,
  // which the last test uses to break the store.
  template <class F>
  void with_store(F change) {
    auto locked = backend_.store->lock();
    ASSERT_TRUE(locked);
    change(**locked);
  }

  // Every later load and store is refused and neither file changes.
  void expect_stopped_for_good() {
    // The contents are taken before the refused calls, so an absent file must also stay absent.
    // The store has to be blocked already; this helper only confirms it.
    const auto current = read_file(path()), previous = read_file(previous_path(path()));
    EXPECT_TRUE(snapshot().blocked);
    EXPECT_EQ(load(), kWorkspaceStopped);
    EXPECT_EQ(store(third), kWorkspaceStopped);
    EXPECT_EQ(read_file(path()), current);
    EXPECT_EQ(read_file(previous_path(path())), previous);
  }

  std::string path() const { return dir_->path("workspace.json"); }

  // A fresh store that has loaded `first`, and then the change; answers the file's path.
  std::string load_first_then(const ChangeOnDisk& change) {
    open_fresh();
    const std::string target = path();
    write_file(target, first, 0600);
    EXPECT_EQ(load(), first);
    change.apply(target);
    return target;
  }

  // Optional so that open_fresh can replace it; built in place so that the directory exists before
  // SetUp opens the store.
  std::optional<TempDir> dir_{std::in_place};
  base::Runtime runtime_;
  Backend backend_;
};

TEST_F(WorkspacePersistence, FirstStartWritesTheFileThenRotatesThePreviousCopy) {
  EXPECT_EQ(load(), "null");
  EXPECT_EQ(store(first), "null");
  EXPECT_EQ(read_file(path()), first);
  EXPECT_FALSE(read_file(previous_path(path())));  // nothing was there to keep
  EXPECT_EQ(fakes::permissions_of(path()), 0600u);

  EXPECT_EQ(store(second), "null");
  EXPECT_EQ(read_file(path()), second);
  EXPECT_EQ(read_file(previous_path(path())), first);
  EXPECT_EQ(store(third), "null");
  EXPECT_EQ(read_file(path()), third);
  EXPECT_EQ(read_file(previous_path(path())), second);
  EXPECT_EQ(fakes::permissions_of(previous_path(path())), 0600u);
  // The exact set of names also proves that three stores left no temporary file behind.
  EXPECT_EQ(dir_->names(), (std::set<std::string>{"workspace.json", "workspace.json.previous", "workspace.lock"}));
  const auto state = snapshot();
  // The remembered digest follows the last stored bytes, which is what the next load or store
  // compares the file with.
  EXPECT_TRUE(state.digest_valid && state.digest == platform::sha256(third) && !state.blocked);
  EXPECT_EQ(*backend_.pending_workspace_writes, 0u);
}

TEST_F(WorkspacePersistence, LoadAnswersTheFileExactlyAndAStoreKeepsItAsThePreviousCopy) {
  // Spacing and key order the back end never produces: it must neither reformat nor rebuild.
  const std::string on_disk = "{ \"documents\" : [],\n  \"activeId\": \"\", \"version\": 1, \"extra\": {\"ş\": 1} }\n";
  write_file(path(), on_disk, 0600);
  write_file(previous_path(path()), first, 0600);
  EXPECT_EQ(load(), on_disk);
  EXPECT_EQ(load(), on_disk);  // unchanged on disk: a second load is answered too
  EXPECT_EQ(store(second), "null");
  EXPECT_EQ(read_file(path()), second);
  EXPECT_EQ(read_file(previous_path(path())), on_disk);
  // The store has moved its digest on to the new text, so its own write does not count as a change
  // from outside.
  EXPECT_EQ(load(), second);
}

TEST_F(WorkspacePersistence, AStoreBeforeTheLoadIsRefusedWithoutBlocking) {
  write_file(path(), first, 0600);
  // The answer is the same as that of a blocked store, so only the flag and the load that still
  // works below tell the two apart.
  EXPECT_EQ(store(second), kWorkspaceStopped);
  EXPECT_FALSE(snapshot().blocked);
  EXPECT_EQ(read_file(path()), first);
  EXPECT_EQ(load(), first);
  EXPECT_EQ(store(second), "null");
}

TEST_F(WorkspacePersistence, AStoreWhileClosingIsRefusedWithoutBlocking) {
  EXPECT_EQ(load(), "null");
  EXPECT_EQ(store(first), "null");
  with_store([](WorkspaceStore& store) { store.closing = true; });
  EXPECT_EQ(store(second), kWorkspaceStopped);
  EXPECT_FALSE(snapshot().blocked);
  EXPECT_EQ(read_file(path()), first);
}

TEST_F(WorkspacePersistence, InvalidNewContentsAreRefusedAndLaterStoresStillWork) {
  EXPECT_EQ(load(), "null");
  EXPECT_EQ(store(first), "null");
  // Two documents share the id "a", so each is well formed alone and only the comparison between
  // them can fail.
  const std::string twice =
      R"({"version":1,"activeId":"a","documents":[)" + document("x", "a") + "," + document("y", "a") + "]}";
  EXPECT_EQ(store(twice), kDuplicateIds);
  EXPECT_EQ(store("{}"), kBadWorkspace);
  EXPECT_FALSE(snapshot().blocked);
  EXPECT_EQ(read_file(path()), first);
  EXPECT_EQ(store(second), "null");
}

// The new text is checked while the files are read, but its verdict comes first, as if nothing had
// been read: a store of an invalid text changes nothing and does not block, whatever else is wrong.
TEST_F(WorkspacePersistence, AnInvalidNewTextIsAnsweredBeforeWhatIsWrongOnDisk) {
  // Either of the first two cases stops a store of a valid text, as the tests further down show;
  // the third is the control with nothing wrong on disk.
  const std::vector<ChangeOnDisk> cases = {
      {"file rewritten behind the store", [](const std::string& p) { write_file(p, third, 0600); }},
      {"previous copy corrupt", [](const std::string& p) { write_file(previous_path(p), "{", 0600); }},
      {"nothing wrong", [](const std::string&) {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = load_first_then(c);
    const auto current = read_file(target);
    const auto previous = read_file(previous_path(target));
    EXPECT_EQ(store("{}"), kBadWorkspace);
    EXPECT_FALSE(snapshot().blocked);
    EXPECT_EQ(read_file(target), current);
    EXPECT_EQ(read_file(previous_path(target)), previous);
    for (const auto& name : dir_->names()) EXPECT_FALSE(name.starts_with(".tmp")) << name;
  }
}

TEST_F(WorkspacePersistence, AFileChangedBehindTheStoreIsNeverOverwritten) {
  // In the second case the two emoji differ only in the last of their four UTF-8 bytes, so file
  // size cannot reveal the change and the contents must be compared. In the third the file is
  // gone, and the store must not create it again.
  const std::vector<ChangeOnDisk> cases = {
      {"rewritten with another valid workspace", [](const std::string& p) { write_file(p, third, 0600); }},
      {"rewritten with the same length", [](const std::string& p) { write_file(p, workspace("Birinci sürüm 😁"), 0600); }},
      {"deleted", [](const std::string& p) { ::unlink(p.c_str()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = load_first_then(c);
    const auto behind = read_file(target);
    EXPECT_EQ(store(second), kWorkspaceStopped);
    EXPECT_EQ(read_file(target), behind);
    EXPECT_FALSE(read_file(previous_path(target)));
    EXPECT_TRUE(snapshot().blocked);
    EXPECT_EQ(load(), kWorkspaceStopped);
    EXPECT_EQ(store(second), kWorkspaceStopped);
  }
}

TEST_F(WorkspacePersistence, ALoadAfterTheFileChangedIsRefusedAndBlocks) {
  write_file(path(), first, 0600);
  EXPECT_EQ(load(), first);
  // The replacement is itself a valid workspace, so the refusal comes from the difference from the
  // loaded bytes and not from the contents.
  write_file(path(), second, 0600);
  EXPECT_EQ(load(), kWorkspaceStopped);
  expect_stopped_for_good();
  EXPECT_EQ(read_file(path()), second);
}

TEST_F(WorkspacePersistence, AFileChangedWhileItIsCopiedIsNotOverwritten) {
  EXPECT_EQ(load(), "null");
  EXPECT_EQ(store(first), "null");
  {
    FaultyFileSystem calls;
    // The hook fires just before the rename that puts the new copy in place, after the store has
    // read the file as `first`. Changing the file at that moment shows that it is checked again
    // before it is replaced: the copy ends up as `first`, and `third` survives.
    calls.before_each([&](const FaultyFileSystem::Event& event) {
      if (event.call == FaultyFileSystem::Call::rename && event.other == previous_path(path())) {
        write_file(path(), third, 0600);
      }
    });
    EXPECT_EQ(store(second), kChangedByAnotherProcess);
  }
  EXPECT_EQ(read_file(path()), third);
  EXPECT_EQ(read_file(previous_path(path())), first);
  expect_stopped_for_good();
}

TEST_F(WorkspacePersistence, AFileThatAppearsAfterAnAbsentLoadIsNotOverwritten) {
  // Finding no file counts as a load too, and the absence is remembered: a file that turns up
  // later is a change like any other.
  EXPECT_EQ(load(), "null");
  write_file(path(), first, 0600);
  EXPECT_EQ(store(second), kWorkspaceStopped);
  EXPECT_EQ(read_file(path()), first);
  expect_stopped_for_good();
}

TEST_F(WorkspacePersistence, FailedLoadsBlockTheStore) {
  // The byte C3 opens a two-byte UTF-8 sequence, but the "(" after it is not a continuation byte.
  const std::string invalid_utf8 = workspace("a\xC3(b");
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    std::string_view answer;
  };
  // The large file is extended with truncate to 32,000,001 bytes, one past the limit, without
  // writing the data. The link points to a valid workspace, so only its being a link can cause the
  // refusal.
  const std::vector<Case> cases = {
      {"not UTF-8", [&](const std::string& p) { write_file(p, invalid_utf8, 0600); }, kNotUtf8Text},
      {"not a workspace", [](const std::string& p) { write_file(p, "{\"version\":1}", 0600); }, kBadWorkspace},
      {"over 32,000,000 bytes",
       [](const std::string& p) {
         write_file(p, "", 0600);
         if (::truncate(p.c_str(), 32'000'001) != 0) throw std::runtime_error("truncate");
       },
       kNotRegularOrTooLarge},
      {"a symbolic link",
       [](const std::string& p) {
         write_file(p + ".elsewhere", first, 0600);
         if (::symlink((p + ".elsewhere").c_str(), p.c_str()) != 0) throw std::runtime_error("symlink");
       },
       kFileAccessError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open_fresh();
    c.make(path());
    EXPECT_EQ(load(), c.answer);
    const auto state = snapshot();
    EXPECT_TRUE(state.blocked);
    EXPECT_FALSE(state.loaded);
    EXPECT_EQ(store(first), kWorkspaceStopped);
    EXPECT_EQ(load(), kWorkspaceStopped);
  }
}

TEST_F(WorkspacePersistence, AnUnusablePreviousCopyBlocksTheStoreAndLeavesBothFiles) {
  // The second text holds ED A0 80, the encoded form of the surrogate U+D800, which UTF-8 forbids.
  for (const std::string& previous : {std::string("{\"version\":2}"), workspace("a\xED\xA0\x80")}) {
    open_fresh();
    const std::string target = path();
    write_file(target, first, 0600);
    write_file(previous_path(target), previous, 0600);
    // The load succeeds despite the bad copy; the copy stops the store only when a write is about
    // to replace it.
    EXPECT_EQ(load(), first);
    EXPECT_EQ(store(second), previous.starts_with("{\"version\":2") ? kBadWorkspace : kNotUtf8Text);
    EXPECT_EQ(read_file(target), first);
    EXPECT_EQ(read_file(previous_path(target)), previous);
    EXPECT_TRUE(snapshot().blocked);
  }
}

TEST_F(WorkspacePersistence, BlockStopsEveryLaterLoadAndStore) {
  write_file(path(), first, 0600);
  // Blocking needs no earlier load, and repeating it gives the same answer.
  EXPECT_EQ(block(), "null");
  EXPECT_EQ(block(), "null");
  expect_stopped_for_good();
  EXPECT_EQ(read_file(path()), first);
}

// Whatever single file-system call fails, the store answers a failure, blocks, and leaves each file
// whole: "workspace.json" keeps its bytes unless the new ones were already renamed into place, and
// the copy holds either its old bytes or those of the file it backs up.
TEST_F(WorkspacePersistence, AFailingCallAnywhereInAStoreLeavesBothFilesWhole) {
  // Differs from `first`, `second` and `third`, so the checks can tell an untouched copy from a
  // replaced one.
  const std::string old_previous = workspace("Eski yedek");
  // Each round starts afresh and makes only the nth call fail. The loop has no fixed bound: it
  // ends when n exceeds the number of calls made, so with 25 calls rounds 1 to 25 each meet a
  // failure and round 26 runs clean and leaves.
  for (std::size_t n = 1;; ++n) {
    SCOPED_TRACE("failing call " + std::to_string(n));
    open_fresh();
    const std::string target = path();
    write_file(target, first, 0600);
    write_file(previous_path(target), old_previous, 0600);
    ASSERT_EQ(load(), first);

    std::string answer;
    bool renamed_new = false;
    bool failed_close = false;
    {
      FaultyFileSystem calls;
      calls.fail_at(n);
      answer = store(second);
      if (n > calls.trace().size()) {
        // Every call of a store has failed once; without a failure it succeeds.
        EXPECT_EQ(answer, "null");
        // Guards against an empty sweep: if the fake saw few or no calls, the loop would end at
        // once having tested nothing.
        EXPECT_GT(n, 20u);
        break;
      }
      // Looks only at the calls before the failing one, which is trace entry n - 1. If the rename
      // onto the target is itself the failing call, it moved nothing and must not count; with n =
      // 1 there is nothing to look at.
      for (std::size_t i = 0; i + 1 < n; ++i) {
        const auto& event = calls.trace()[i];
        if (event.call == FaultyFileSystem::Call::rename && event.other == target) renamed_new = true;
      }
      // Linux releases a descriptor even when its close fails, so that is no failure of the store.
      failed_close = calls.trace()[n - 1].call == FaultyFileSystem::Call::close;
    }
    if (failed_close) {
      EXPECT_EQ(answer, "null");
      EXPECT_EQ(read_file(target), second);
      continue;
    }
    EXPECT_NE(answer, "null");
    // A call that fails after the rename still gives a failure answer, although the new bytes are
    // already in place.
    EXPECT_EQ(read_file(target), renamed_new ? second : first);
    const auto copy = read_file(previous_path(target));
    EXPECT_TRUE(copy == old_previous || copy == first);
    EXPECT_TRUE(snapshot().blocked);
    for (const auto& name : dir_->names()) EXPECT_FALSE(name.starts_with(".tmp")) << name;
  }
}

TEST_F(WorkspacePersistence, TheValidatedDigestsGiveTheSameAnswersAsCheckingAgain) {
  EXPECT_EQ(load(), "null");
  EXPECT_EQ(store(first), "null");
  EXPECT_EQ(store(second), "null");
  // "workspace.json.previous" now holds bytes this store validated; replaced behind its back by
  // bytes it never saw, it is checked again in full.
  write_file(previous_path(path()), "{\"version\":1,\"documents\":[]}", 0600);
  // The replaced copy has no activeId. Had the store relied on its remembered digest without
  // comparing the bytes, it would have accepted this copy.
  EXPECT_EQ(store(third), kBadWorkspace);
  EXPECT_EQ(read_file(path()), second);
  EXPECT_TRUE(snapshot().blocked);

  // A store that never saw these bytes and one that did agree on the same files.
  for (const bool warm : {false, true}) {
    SCOPED_TRACE(warm ? "warm" : "cold");
    open_fresh();
    const std::string target = path();
    if (warm) {
      EXPECT_EQ(load(), "null");
      EXPECT_EQ(store(first), "null");
      EXPECT_EQ(store(second), "null");
      EXPECT_EQ(store(second), "null");  // the same text again: its digest is known
    } else {
      write_file(target, second, 0600);
      write_file(previous_path(target), second, 0600);
      EXPECT_EQ(load(), second);
    }
    EXPECT_EQ(store(third), "null");
    EXPECT_EQ(read_file(previous_path(target)), second);
    // This refusal sits between two good stores and must disturb neither file, so the next store
    // still rotates `third` into the copy.
    EXPECT_EQ(store("[]"), kBadWorkspace);
    EXPECT_EQ(store(first), "null");
    EXPECT_EQ(read_file(target), first);
    EXPECT_EQ(read_file(previous_path(target)), third);
  }
}

TEST_F(WorkspacePersistence, ThePendingWriteIsCountedWhileTheStepRunsWhateverItsOutcome) {
  EXPECT_EQ(load(), "null");
  for (const std::string& contents : {first, std::string("{}")}) {
    // Declared outside the block because the future must outlive the lock, which is released
    // before the wait below; waiting with the lock held would never see the step finish.
    std::optional<std::future<std::optional<Result<boost::json::value>>>> running;
    {
      auto locked = backend_.store->lock();  // the step waits for the lock
      ASSERT_TRUE(locked);
      boost::json::object arguments;
      arguments["contents"] = contents;
      running = runtime_.spawn_future(optionally(store_workspace(runtime_, backend_, std::move(arguments))));
      // Polls for up to about one second, 500 times 2 ms, because the task starts on the runtime
      // at its own pace. The held lock keeps the step from finishing, so the count cannot fall
      // back to 0 before it is checked.
      for (int i = 0; i < 500 && *backend_.pending_workspace_writes == 0; ++i) std::this_thread::sleep_for(2ms);
      EXPECT_EQ(*backend_.pending_workspace_writes, 1u);
    }
    ASSERT_EQ(running->wait_for(20s), std::future_status::ready);
    EXPECT_EQ(outcome(*running->get()), contents == first ? "null" : std::string(kBadWorkspace));
    EXPECT_EQ(*backend_.pending_workspace_writes, 0u);
  }
}

TEST_F(WorkspacePersistence, AMissingOrNonTextArgumentIsRefusedBeforeAnythingRuns) {
  EXPECT_EQ(load(), "null");
  // A null and a number stand for values of the wrong type; the call after the loop leaves the key
  // out altogether.
  for (const boost::json::value& contents : {boost::json::value(nullptr), boost::json::value(1)}) {
    boost::json::object arguments;
    arguments["contents"] = contents;
    EXPECT_EQ(await(store_workspace(runtime_, backend_, std::move(arguments))), kInvalidContentsArgument);
  }
  EXPECT_EQ(await(store_workspace(runtime_, backend_, {})), kInvalidContentsArgument);
  EXPECT_EQ(*backend_.pending_workspace_writes, 0u);
  // The earlier load found no file, so a write that slipped through would show up here as a new
  // one.
  EXPECT_FALSE(read_file(path()));
}

TEST_F(WorkspacePersistence, ABrokenStoreAnswersUnavailableAndNothingElse) {
  // The exception is thrown on purpose while the lock is held and swallowed here; what matters is
  // the state it leaves the store in.
  try {
    with_store([](WorkspaceStore&) { throw std::runtime_error("half done"); });
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(load(), kLocalStoreUnavailable);
  EXPECT_EQ(store(first), kLocalStoreUnavailable);
  EXPECT_EQ(block(), kLocalStoreUnavailable);
  // The refused store must also give back its count, or a pending write would seem to remain for
  // good.
  EXPECT_EQ(*backend_.pending_workspace_writes, 0u);
}

}  // namespace
}  // namespace penwise
