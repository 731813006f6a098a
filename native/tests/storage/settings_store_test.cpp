// The settings store on real files: the profile lock, loads against the recorded digest, the save
// transaction with its ".previous" copy, the block after a failure, and the keyring clean-up.

#include "tests/fakes/child_process.h"
#include "tests/fakes/faulty_file_system.h"
#include "tests/storage/settings_support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>

namespace penwise {
namespace {

using fakes::FaultyFileSystem;
using fakes::TempDir;
using testing::SettingsFixture;
using Operation = fakes::MemoryCredentialStore::Operation;

// Three distinct references of one shape, "cred-" and 32 hexadecimal digits, so a test can follow
// each key through the files and the keyring by itself.
const std::string kRefA = "cred-0123456789abcdef0123456789abcdef";
const std::string kRefB = "cred-fedcba9876543210fedcba9876543210";
const std::string kRefC = "cred-00000000000000000000000000000abc";

// Makes one connection per reference, with the id taken from its position: {kRefA, kRefB} gives
// "c0" and "c1", and an empty list gives no connections. Swapping kRefA for kRefB therefore keeps
// the id "c0" and changes only the key it names.
StoredSettings settings_with(std::string display_name, std::vector<std::string> references = {}) {
  StoredSettings settings;
  settings.profile.display_name = std::move(display_name);
  for (std::size_t i = 0; i < references.size(); ++i) {
    settings.connections.push_back({"c" + std::to_string(i), "Bağlantı " + std::to_string(i), "openai",
                                    "https://api.openai.com/v1", references[i]});
  }
  return settings;
}

// The serialised record that the tests expect in a file, so files are compared byte for byte and
// not by their parsed values.
std::string text_of(const StoredSettings& settings) { return json::write_record(settings); }

std::shared_ptr<CredentialStore> memory_keyring() { return std::make_shared<fakes::MemoryCredentialStore>(); }

// Opens a store in a child process and answers its sentence, or "" when it opened.
std::string open_in_another_process(const std::string& directory) {
  return fakes::answer_from_child([&] {
    const auto store = open_settings_store(directory, memory_keyring());
    return store ? std::string() : store.error();
  });
}

TEST(OpenSettingsStore, CreatesTheDirectoryAndKeepsOtherStoresOffTheProfile) {
  TempDir dir;
  const std::string directory = dir.path("config/org.penwise.writer.desktop.preview");
  // Held in an optional so that the test can end the store's life, and with it the lock, at a
  // chosen moment with reset().
  std::optional<SettingsStore> store;
  {
    auto opened = open_settings_store(directory, memory_keyring());
    ASSERT_TRUE(opened) << opened.error();
    store.emplace(std::move(opened).value());
  }
  EXPECT_EQ(store->settings_path, directory + "/settings.json");
  EXPECT_EQ(store->previous_path, directory + "/settings.json.previous");
  EXPECT_EQ(store->account_path, directory + "/morvane-account.json");
  EXPECT_EQ(store->service_base_address, build::kServiceBaseAddress);
  EXPECT_FALSE(store->loaded || store->blocked || store->digest);
  // Both missing levels of the path are created, and the parent gets the same private mode as the
  // profile itself.
  EXPECT_EQ(fakes::permissions_of(dir.path("config")), 0700u);
  EXPECT_EQ(fakes::permissions_of(directory), 0700u);
  EXPECT_EQ(fakes::permissions_of(directory + "/settings.lock"), 0600u);
  EXPECT_EQ(fakes::read_file(directory + "/settings.lock"), "");
  EXPECT_EQ(dir.names(), std::set<std::string>{"config"});
  // A restarted program must not inherit the lock.
  EXPECT_TRUE(::fcntl(store->lock_file.get(), F_GETFD) & FD_CLOEXEC);

  // Tried from this process as well as from a child: a lock that belongs to the process, as POSIX
  // record locks do, would let a second open in the same process through.
  EXPECT_EQ(open_settings_store(directory, memory_keyring()).error(), kSettingsInUse);
  EXPECT_EQ(open_in_another_process(directory), kSettingsInUse);
  // Destroying the store must be enough to free the profile; the child then opens it and answers
  // the empty sentence.
  store.reset();
  EXPECT_EQ(open_in_another_process(directory), "");
}

TEST(OpenSettingsStore, RefusesALockOrADirectoryThatIsNotWhatItSeems) {
  TempDir dir;
  ::mkdir(dir.path("real").c_str(), 0700);
  // The links below point at a real file and a real directory with private modes, so an open that
  // followed them would find nothing else to object to.
  fakes::write_file(dir.path("real/target"), "");

  ::mkdir(dir.path("lock-is-directory").c_str(), 0700);
  ::mkdir(dir.path("lock-is-directory/settings.lock").c_str(), 0700);
  ::mkdir(dir.path("lock-is-link").c_str(), 0700);
  ASSERT_EQ(::symlink(dir.path("real/target").c_str(), dir.path("lock-is-link/settings.lock").c_str()), 0);
  ASSERT_EQ(::symlink(dir.path("real").c_str(), dir.path("directory-is-link").c_str()), 0);
  fakes::write_file(dir.path("directory-is-file"), "");

  // The lock cases and the directory cases share one sentence, so the name is added to the message
  // to tell which one failed.
  for (const std::string name : {"lock-is-directory", "lock-is-link", "directory-is-link", "directory-is-file"}) {
    EXPECT_EQ(open_settings_store(dir.path(name), memory_keyring()).error(), kSettingsNotSaved) << name;
  }
  // The file behind the lock link must still exist and still be empty: nothing was written through
  // the link.
  EXPECT_EQ(fakes::read_file(dir.path("real/target")), "");
}

// Adds nothing to the fixture but a suite name. GoogleTest constructs a new fixture for each test,
// so no test sees another's directory, keyring or store.
class SettingsStoreTest : public SettingsFixture {};

TEST_F(SettingsStoreTest, FirstStartAnswersTheDefaultsAndEverySaveKeepsThePreviousBytes) {
  // A missing file is a valid start and not a failure: the load answers default settings, with no
  // raw text to go with them.
  auto first = load_settings(store());
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->settings, StoredSettings{});
  EXPECT_FALSE(first->raw);
  EXPECT_EQ(dir_.names(), std::set<std::string>{"profile"});

  const StoredSettings one = settings_with("Bir", {kRefA});
  auto view = save(settings_with("  Bir  ", {kRefA}));  // stored as normalised
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(view->profile.display_name, "Bir");
  ASSERT_EQ(view->connections.size(), 1u);
  EXPECT_EQ(view->connections[0].id, "c0");
  EXPECT_FALSE(view->account);
  EXPECT_EQ(fakes::read_file(settings_file()), text_of(one));
  EXPECT_FALSE(fakes::read_file(previous_file()));  // there was no file to keep
  EXPECT_EQ(fakes::permissions_of(settings_file()), 0600u);

  const StoredSettings two = settings_with("İki", {kRefA, kRefB});
  ASSERT_TRUE(save(two));
  EXPECT_EQ(fakes::read_file(settings_file()), text_of(two));
  // The copy holds the bytes that the save replaced, one step back and no further: after "Bir",
  // "İki" and "Üç" it holds "İki", and "Bir" is in neither file.
  EXPECT_EQ(fakes::read_file(previous_file()), text_of(one));
  EXPECT_EQ(fakes::permissions_of(previous_file()), 0600u);

  const StoredSettings three = settings_with("Üç");
  ASSERT_TRUE(save(three));
  EXPECT_EQ(fakes::read_file(settings_file()), text_of(three));
  EXPECT_EQ(fakes::read_file(previous_file()), text_of(two));

  auto loaded = load_settings(store());
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->settings, three);
  EXPECT_EQ(loaded->raw, text_of(three));
  // The snapshot reads the previous copy too, which a plain load does not answer; commit_settings
  // needs one to start from.
  auto snapshot = load_settings_snapshot(store());
  ASSERT_TRUE(snapshot) << snapshot.error();
  EXPECT_EQ(snapshot->previous, two);
  EXPECT_EQ(snapshot->previous_raw, text_of(two));

  // A restarted program reads whatever is there, without a digest to compare.
  reopen();
  loaded = load_settings(store());
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->settings, three);
}

// Something another program does to the files; `between` puts it between snapshot and commit,
// otherwise it comes after a load and before the next.
struct Interference {
  std::string what;
  // When false, only a load has run on the empty profile, so what the store knows is that there is
  // no file.
  bool saved_twice;  // "settings.json" and its previous copy exist before
  bool between;
  // Takes the fixture because the table is built once, while the paths are asked for when the case
  // runs.
  std::function<void(SettingsFixture&)> act;
  // The answer to the first call after the interference. Calls after that one answer
  // kSettingsUnreadable, whatever this says.
  std::string_view sentence;
};

TEST_F(SettingsStoreTest, AChangeBehindTheProgramsBackBlocksEveryLoadAndSaveUntilRestart) {
  const StoredSettings one = settings_with("Bir", {kRefA});
  const StoredSettings two = settings_with("İki", {kRefB});
  // A valid record on purpose: it would parse, so only a comparison with what the store last saw
  // can give the change away.
  const std::string edited = text_of(settings_with("Elle", {kRefC}));
  const Interference cases[] = {
      {"settings.json edited", true, false, [&](auto& f) { fakes::write_file(f.settings_file(), edited); },
       kSettingsUnreadable},
      {"settings.json deleted", true, false, [&](auto& f) { ::unlink(f.settings_file().c_str()); },
       kSettingsUnreadable},
      {"settings.json created after a load found none", false, false,
       [&](auto& f) { fakes::write_file(f.settings_file(), edited); }, kSettingsUnreadable},
      {"settings.json edited before the save", true, true,
       [&](auto& f) { fakes::write_file(f.settings_file(), edited); }, kSettingsNotSaved},
      {"settings.json.previous edited before the save", true, true,
       [&](auto& f) { fakes::write_file(f.previous_file(), edited); }, kSettingsNotSaved},
      {"settings.json.previous created before the save", false, true,
       [&](auto& f) { fakes::write_file(f.previous_file(), edited); }, kSettingsNotSaved},
  };
  for (const Interference& c : cases) {
    SCOPED_TRACE(c.what);
    // The profile goes before reopen() and not after, because opening creates the directory and
    // the lock file anew. In the other order the store would hold a lock on a file that is no
    // longer there.
    for (const auto& name : dir_.names()) std::filesystem::remove_all(dir_.path(name));
    reopen();
    if (c.saved_twice) {
      ASSERT_TRUE(save(one));
      ASSERT_TRUE(save(two));
    } else {
      // This load makes the store take note that no file exists. Without it, a file that appears
      // later would be read like that of a restarted program.
      ASSERT_TRUE(load_settings(store()));
    }

    if (c.between) {
      // The fixture's save() takes the snapshot and commits in one go. Here the two steps are done
      // by hand so that the interference can fall between them.
      auto snapshot = load_settings_snapshot(store());
      ASSERT_TRUE(snapshot) << snapshot.error();
      c.act(*this);
      const auto settings_before = fakes::read_file(settings_file());
      const auto previous_before = fakes::read_file(previous_file());
      auto saved = commit_settings(store(), settings_with("Yeni"), std::move(snapshot).value());
      // The word "saved" stands in when the commit succeeds, so the failure message is readable
      // and error() is asked only of a failed result.
      EXPECT_EQ(saved ? "saved" : saved.error(), c.sentence);
      EXPECT_EQ(fakes::read_file(settings_file()), settings_before) << "nothing may be written";
      EXPECT_EQ(fakes::read_file(previous_file()), previous_before) << "nothing may be written";
    } else {
      c.act(*this);
      auto loaded = load_settings(store());
      EXPECT_EQ(loaded ? "loaded" : loaded.error(), c.sentence);
    }
    EXPECT_TRUE(store().blocked);

    // Read again after the interference, so the comparisons below show what the blocked store does
    // to the files and not what the other program did.
    const auto settings_before = fakes::read_file(settings_file());
    const auto previous_before = fakes::read_file(previous_file());
    EXPECT_EQ(load_settings(store()).error(), kSettingsUnreadable);
    EXPECT_EQ(load_settings_snapshot(store()).error(), kSettingsUnreadable);
    EXPECT_EQ(save(settings_with("Sonra")).error(), kSettingsUnreadable);
    // The block covers the view as well, so callers cannot go on showing settings that the store
    // no longer vouches for.
    EXPECT_EQ(settings_view(store()).error(), kSettingsUnreadable);
    EXPECT_EQ(fakes::read_file(settings_file()), settings_before);
    EXPECT_EQ(fakes::read_file(previous_file()), previous_before);

    reopen();
    // The new store has no digest and takes the files as it finds them. The edited ones are valid
    // records, so the snapshot inside save() can read them.
    EXPECT_TRUE(save(settings_with("Yeniden başlatıldı"))) << "after a restart the store works again";
  }
}

TEST_F(SettingsStoreTest, AnUnreadableSettingsFileBlocksTheStore) {
  const std::string valid = text_of(settings_with("Bir", {kRefA}));
  // Changes the first occurrence of `from` in a valid record, so each case is wrong in one respect
  // only. If `from` does not occur, std::string::replace throws std::out_of_range, and the case
  // cannot pass or fail on unchanged text.
  const auto replace = [&](std::string from, std::string to) {
    std::string text = valid;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  struct Case {
    std::string what;
    std::optional<std::string> settings;
    // No value leaves the file out, while "" creates an empty one. The last case depends on the
    // difference: an empty copy is unreadable, a missing one is normal.
    std::optional<std::string> previous;
    bool load_fails;  // else only the snapshot fails
  } cases[] = {
      {"not JSON", "{", std::nullopt, true},
      {"a key outside the record", replace("\"version\":1", "\"version\":1,\"account\":null"), std::nullopt, true},
      {"version 2", replace("\"version\":1", "\"version\":2"), std::nullopt, true},
      {"a duplicate id", replace("]", ",{\"id\":\"c0\",\"name\":\"B\",\"provider\":\"xai\",\"baseUrl\":\"https://x.ai\","
                                      "\"credentialRef\":\"" + kRefB + "\"}]"),
       std::nullopt, true},
      {"invalid previous copy", valid, replace("\"version\":1", "\"version\":1,\"x\":1"), false},
      {"previous copy not JSON", valid, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& name : dir_.names()) std::filesystem::remove_all(dir_.path(name));
    reopen();
    // Written straight to disk after reopen(), past the store, so the new store meets the text
    // with nothing recorded about it.
    if (c.settings) fakes::write_file(settings_file(), *c.settings);
    if (c.previous) fakes::write_file(previous_file(), *c.previous);
    if (c.load_fails) {
      EXPECT_EQ(load_settings(store()).error(), kSettingsUnreadable);
    } else {
      // A load does not mind a bad previous copy, but the snapshot does, and every save here needs
      // a snapshot. The store is therefore blocked at that point, and the load that has just
      // worked fails from then on.
      EXPECT_TRUE(load_settings(store()));
      EXPECT_EQ(load_settings_snapshot(store()).error(), kSettingsUnreadable);
    }
    EXPECT_TRUE(store().blocked);
    EXPECT_EQ(load_settings(store()).error(), kSettingsUnreadable);
    // The unreadable text stays as it was; the store neither repairs it nor replaces it with
    // defaults.
    EXPECT_EQ(fakes::read_file(settings_file()), c.settings);
  }

  // A symbolic link in place of the file is not followed.
  for (const auto& name : dir_.names()) std::filesystem::remove_all(dir_.path(name));
  reopen();
  // The link's target holds valid settings, so a load that followed the link would succeed.
  fakes::write_file(dir_.path("elsewhere.json"), valid);
  ASSERT_EQ(::symlink(dir_.path("elsewhere.json").c_str(), settings_file().c_str()), 0);
  EXPECT_EQ(load_settings(store()).error(), kSettingsUnreadable);
}

TEST_F(SettingsStoreTest, InvalidNewSettingsAreRefusedWithoutWritingOrBlocking) {
  // Saved once only, so there is no previous copy yet. One that exists at the end of the refusals
  // would show that a refused save had begun to move files.
  ASSERT_TRUE(save(settings_with("Bir", {kRefA})));
  const auto before = fakes::read_file(settings_file());
  StoredSettings blank_name = settings_with("Bir", {kRefA});
  blank_name.connections[0].name = " ";
  StoredSettings reserved = settings_with("Bir", {kRefA});
  reserved.connections[0].id = "penwise-account";
  // The sentence does not tell the whole story: a name of one space is answered like a text that
  // is too long, and the reserved id with the sentence of a blocked store, although the store
  // stays open in both cases.
  EXPECT_EQ(save(blank_name).error(), kSettingTextTooLong);
  EXPECT_EQ(save(reserved).error(), kSettingsUnreadable);
  EXPECT_EQ(fakes::read_file(settings_file()), before);
  EXPECT_FALSE(fakes::read_file(previous_file()));
  EXPECT_FALSE(store().blocked);
  // The refusals left no trace, so a valid save goes through on the same store without a restart.
  EXPECT_TRUE(save(settings_with("İki")));
}

TEST_F(SettingsStoreTest, AKeyIsDeletedByTheFirstSaveAfterWhichNoFileNamesIt) {
  for (const auto& reference : {kRefA, kRefB, kRefC}) keyring_->put(reference, "sk-" + reference);
  // The settings file now names A and C, and there is no previous copy.
  ASSERT_TRUE(save(settings_with("", {kRefA, kRefC})));
  // The settings file names B and C, the previous copy A and C.
  ASSERT_TRUE(save(settings_with("", {kRefB, kRefC})));  // A's key replaced by B's
  EXPECT_TRUE(keyring_->items().contains(kRefA)) << "the previous copy still names it";
  // Saving equal settings still moves the previous copy on. Both files now name B and C, so
  // nothing refers to A and its key goes with this save.
  ASSERT_TRUE(save(settings_with("", {kRefB, kRefC})));
  EXPECT_FALSE(keyring_->items().contains(kRefA));
  EXPECT_TRUE(keyring_->items().contains(kRefB) && keyring_->items().contains(kRefC));
  EXPECT_TRUE(store().pending_deletions.empty());
}

TEST_F(SettingsStoreTest, AFailedKeychainDeleteIsKeptAndRetriedUntilRestart) {
  keyring_->put(kRefA, "sk-a");
  keyring_->put(kRefB, "sk-b");
  // With this save the file names A; the next one moves A to the previous copy; the third leaves
  // it in neither file, and that is when the delete is tried and fails.
  ASSERT_TRUE(save(settings_with("", {kRefA})));
  ASSERT_TRUE(save(settings_with("")));
  keyring_->set_failing(Operation::remove);
  ASSERT_TRUE(save(settings_with(""))) << "a failed delete never fails the save";
  EXPECT_TRUE(keyring_->items().contains(kRefA));
  // The comparator is spelled out because == needs the same set type as pending_deletions.
  EXPECT_EQ(store().pending_deletions, (std::set<std::string, std::less<>>{kRefA}));
  // The retry fails too, and A must stay in the set instead of being dropped after one more
  // attempt.
  ASSERT_TRUE(save(settings_with("")));
  EXPECT_EQ(store().pending_deletions, (std::set<std::string, std::less<>>{kRefA}));
  keyring_->set_failing(Operation::remove, false);
  ASSERT_TRUE(save(settings_with("")));  // no file names A any more: only the pending set knows it
  EXPECT_FALSE(keyring_->items().contains(kRefA));
  EXPECT_TRUE(store().pending_deletions.empty());

  // The pending set lives in memory only.
  ASSERT_TRUE(save(settings_with("", {kRefB})));
  ASSERT_TRUE(save(settings_with("")));
  keyring_->set_failing(Operation::remove);
  // B has left both files and its delete has failed, so it is pending in this store alone.
  ASSERT_TRUE(save(settings_with("")));
  keyring_->set_failing(Operation::remove, false);
  reopen();
  // The new store starts with an empty pending set and no file names B, so nothing leads this save
  // to the key and it stays in the keyring.
  ASSERT_TRUE(save(settings_with("")));
  EXPECT_TRUE(keyring_->items().contains(kRefB));
}

TEST_F(SettingsStoreTest, DeleteSecretIfUnusedSparesWhatAFileNames) {
  for (const auto& reference : {kRefA, kRefB, kRefC}) keyring_->put(reference, "sk");
  ASSERT_TRUE(save(settings_with("", {kRefA})));
  // The settings file names B and the previous copy A, while C is in the keyring but in neither
  // file.
  ASSERT_TRUE(save(settings_with("", {kRefB})));
  delete_secret_if_unused(store(), kRefA);  // named by the previous copy
  delete_secret_if_unused(store(), kRefB);
  EXPECT_TRUE(keyring_->items().contains(kRefA) && keyring_->items().contains(kRefB));
  // A reference that no file names is deleted at once, without waiting for a save.
  delete_secret_if_unused(store(), kRefC);
  EXPECT_FALSE(keyring_->items().contains(kRefC));

  keyring_->put(kRefC, "sk");
  keyring_->set_failing(Operation::remove);
  delete_secret_if_unused(store(), kRefC);
  // A failed delete outside a save joins the same pending set, so the next save retries it.
  EXPECT_EQ(store().pending_deletions, (std::set<std::string, std::less<>>{kRefC}));
  keyring_->set_failing(Operation::remove, false);
  ASSERT_TRUE(save(settings_with("", {kRefB})));
  EXPECT_FALSE(keyring_->items().contains(kRefC));

  // Without a readable scan nothing is deleted, and nothing is remembered.
  keyring_->put(kRefC, "sk");
  // A copy that cannot be parsed might name C, so C counts as possibly in use and its key is kept.
  fakes::write_file(previous_file(), "{");
  delete_secret_if_unused(store(), kRefC);
  EXPECT_TRUE(keyring_->items().contains(kRefC));
  EXPECT_TRUE(store().pending_deletions.empty());
  // The same broken copy would block the store if load_settings_snapshot() met it. The scan for
  // references only reports that it has no answer.
  EXPECT_FALSE(store().blocked);
  EXPECT_FALSE(referenced_credentials(store()));
}

TEST_F(SettingsStoreTest, ABrokenMutexAnswersWithoutTouchingTheStore) {
  // A second profile, because the fixture's own store already holds the lock on the first.
  auto opened = open_settings_store(dir_.path("other"), keyring_);
  ASSERT_TRUE(opened) << opened.error();
  SharedSettingsStore shared(std::move(opened).value());
  auto view = with_settings_store(shared, [](SettingsStore& s) { return settings_view(s); });
  ASSERT_TRUE(view) << view.error();

  // The exception reaches the caller unchanged, but the shared store counts as broken from then
  // on. The lambda spells out its return type because a body that only throws would be deduced as
  // void.
  EXPECT_THROW(with_settings_store(shared,
                                   [](SettingsStore&) -> Result<SettingsView> { throw std::runtime_error("failed"); }),
               std::runtime_error);
  // The error alone would not show whether the callback ran first; this flag does.
  bool touched = false;
  auto after = with_settings_store(shared, [&](SettingsStore& s) {
    touched = true;
    return settings_view(s);
  });
  EXPECT_EQ(after.error(), kSettingsStoreBroken);
  EXPECT_FALSE(touched);
}

// Every system call of a save failed in turn, and the process ended right after each in turn: the
// settings file and its previous copy each hold whole bytes, old or new, never a mix.
TEST_F(SettingsStoreTest, NoFailureOrCrashInASaveTearsEitherFile) {
  // Each record has its own name and reference, so the text found in a file tells which save it
  // came from.
  const StoredSettings old_previous = settings_with("Önceki", {kRefA});
  const StoredSettings old_current = settings_with("Şimdiki", {kRefB});
  const StoredSettings next = settings_with("Yeni", {kRefC});
  struct Scenario {
    std::string name;
    std::vector<StoredSettings> before;  // saved in this order
  } scenarios[] = {
      {"first save", {}},
      {"second save", {old_current}},
      {"save over both files", {old_previous, old_current}},
  };

  // Counts two per call, one failure and one crash, for the line printed at the end.
  std::size_t injected = 0;
  for (const Scenario& s : scenarios) {
    // Every point must start from the same state, or call number 5 of the counting run would not
    // be call number 5 of the run that fails it. The keys are put back each time because a commit
    // over both files leaves A unnamed and may delete its key.
    const auto prepare = [&] {
      for (const auto& name : dir_.names()) std::filesystem::remove_all(dir_.path(name));
      reopen();
      for (const auto& settings : s.before) ASSERT_TRUE(save(settings));
      for (const auto& reference : {kRefA, kRefB, kRefC}) keyring_->put(reference, "sk");
    };
    prepare();
    const std::optional<std::string> target_before = fakes::read_file(settings_file());
    const std::optional<std::string> previous_before = fakes::read_file(previous_file());
    const std::string target_after = text_of(next);
    // The copy takes over the bytes of the settings file if there was one. On the first save there
    // is none, so it stays as it was, missing; over both files it turns from "Önceki" into
    // "Şimdiki".
    const std::optional<std::string> previous_after = target_before ? target_before : previous_before;

    std::size_t calls = 0;
    {
      // Taken before the counting starts, here and in the runs below, so the numbers cover the
      // system calls of the commit alone.
      auto snapshot = load_settings_snapshot(store());
      ASSERT_TRUE(snapshot);
      FaultyFileSystem counting;
      ASSERT_TRUE(commit_settings(store(), next, std::move(snapshot).value()));
      calls = counting.trace().size();
    }

    const auto expect_whole = [&](const std::string& where) {
      // A missing file is a good answer with no value inside, so the Result is checked first and
      // the optional then compared with the state before, which may itself be missing.
      const auto target = read_settings_file(settings_file());
      const auto previous = read_settings_file(previous_file());
      ASSERT_TRUE(target && previous) << where;
      EXPECT_TRUE(*target == target_before || *target == target_after) << where << ": settings.json torn";
      EXPECT_TRUE(*previous == previous_before || *previous == previous_after) << where << ": previous copy torn";
      for (const auto& name : dir_.names()) {
        EXPECT_EQ(name, "profile") << where;
      }
      for (const auto& entry : std::filesystem::directory_iterator(directory())) {
        const std::string name = entry.path().filename().string();
        const bool known = name == "settings.lock" || name == "settings.json" || name == "settings.json.previous";
        // A save that was cut short may leave its temporary file behind, but only under a name the
        // file store recognises as its own.
        const bool temporary = platform::is_temp_file_name(name, "settings.json") ||
                               platform::is_temp_file_name(name, "settings.json.previous");
        EXPECT_TRUE(known || temporary) << where << ": stray " << name;
      }
    };

    // Calls are numbered from 1, so the last point is `calls` itself.
    for (std::size_t point = 1; point <= calls; ++point) {
      const std::string where = s.name + ", call " + std::to_string(point);
      prepare();
      auto snapshot = load_settings_snapshot(store());
      ASSERT_TRUE(snapshot) << where;
      // Declared outside the block so that it outlives the faulty file system; the checks below
      // then read the files through the real calls.
      Result<SettingsView> result = fail("");
      {
        FaultyFileSystem failing;
        failing.fail_at(point);
        result = commit_settings(store(), next, std::move(snapshot).value());
      }
      expect_whole(where + " failed");
      // A commit may succeed although one of its calls failed. It must then have done all its
      // work, in both files.
      if (result) {
        EXPECT_EQ(fakes::read_file(settings_file()), target_after) << where;
        EXPECT_EQ(fakes::read_file(previous_file()), previous_after) << where;
      } else {
        EXPECT_TRUE(result.error() == kSettingsNotSaved || result.error() == kSettingsUnreadable) << where;
        EXPECT_TRUE(store().blocked) << where << ": a failed save must block the store";
        EXPECT_EQ(load_settings(store()).error(), kSettingsUnreadable) << where;
      }
      reopen();
      // The block ends with the process: a new store must manage a complete save over whatever the
      // failed one left behind.
      EXPECT_TRUE(save(next)) << where << ": the next start cannot save";

      // The failed run and the save after it have changed the files, so the crash needs a new
      // start of its own.
      prepare();
      snapshot = load_settings_snapshot(store());
      ASSERT_TRUE(snapshot) << where;
      // The child works on its own copy of the store and the snapshot, so the crash ends that
      // process and the test goes on.
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        FaultyFileSystem crashing;
        crashing.crash_after(point);
        (void)commit_settings(store(), next, std::move(snapshot).value());
        // Reached only if the commit finished without crashing; the status 0 then fails the check
        // in the parent. _exit skips destructors and exit handlers, so the child does not run the
        // clean-up that belongs to the test.
        _exit(0);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == FaultyFileSystem::kCrashStatus)
          << where << ": the crash point was not reached";
      expect_whole(where + " crashed");
      // The parent's store still remembers the files as they were before the child's commit. A new
      // one reads them as a restarted program would.
      reopen();
      EXPECT_TRUE(load_settings(store())) << where << ": the next start cannot read the settings";
      injected += 2;
    }
  }
  std::cout << "[ crash points ] " << injected << " injected into saves, no file torn\n";
}

}  // namespace
}  // namespace penwise
