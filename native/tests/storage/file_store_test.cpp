#include "storage/file_store.h"
#include "tests/fakes/child_process.h"
#include "tests/fakes/faulty_file_system.h"
#include "tests/fakes/temp_dir.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace penwise {
namespace {

using fakes::FaultyFileSystem;
using fakes::read_file;
using fakes::TempDir;
using fakes::write_file;
using Call = FaultyFileSystem::Call;

std::string error_of(const Result<std::string>& result) { return result ? std::string("(ok)") : result.error(); }

// Reads go through a fresh FaultyFileSystem only to count the calls made.
std::size_t opens_during(const std::function<void()>& body) {
  FaultyFileSystem calls;
  body();
  return static_cast<std::size_t>(std::count_if(calls.trace().begin(), calls.trace().end(),
                                                [](const auto& event) { return event.call == Call::open; }));
}

// What interrupted writes left: the next write to a target removes its target's, the start every
// one in the profile; neither touches a write in progress (its lock held by another process), a
// link, a directory, another user's file or a name the store does not give.
TEST(StaleTempFiles, LeftoversAreRemovedAndNothingElse) {
  enum class Kind { file, held, link, directory, other_user };
  struct Case {
    const char* name;
    Kind kind;
    bool removed_by_write;  // of "doc.pdf"
    bool removed_at_start;
  };
  const Case cases[] = {
      {".tmpAbC123.doc.pdf", Kind::file, true, true},
      {".tmp000000.doc.pdf", Kind::file, true, true},
      {".tmpAbC123.notes.pdf", Kind::file, false, true},
      {".tmpAbC123.doc.pdf.previous", Kind::file, false, true},
      {".tmpAbC123", Kind::file, false, true},
      {".tmpHeLd12.doc.pdf", Kind::held, false, false},
      {".tmpLiNk12.doc.pdf", Kind::link, false, false},
      {".tmpDiRe12.doc.pdf", Kind::directory, false, false},
      {".tmpOtHe12.doc.pdf", Kind::other_user, false, false},
      {".tmpAbC12.doc.pdf", Kind::file, false, false},
      {".tmpAb-123.doc.pdf", Kind::file, false, false},
      {".tmpAbC123.", Kind::file, false, false},
      {"x.tmpAbC123.doc.pdf", Kind::file, false, false},
      {"doc.pdf.previous", Kind::file, false, false},
  };
  const bool root = ::geteuid() == 0;  // only root can give a file to another user
  for (const bool at_start : {false, true}) {
    SCOPED_TRACE(at_start ? "at the start" : "by the next write");
    TempDir dir;
    TempDir outside;
    write_file(outside.path("kept"), "outside");
    std::optional<fakes::HoldingChild> writer;
    for (const auto& c : cases) {
      const std::string path = dir.path(c.name);
      switch (c.kind) {
        case Kind::file:
          write_file(path, "x");
          break;
        case Kind::held:
          write_file(path, "x");
          writer.emplace([&path] {
            platform::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
            return fd && platform::try_lock_exclusive(fd.get()) ? std::move(fd) : platform::UniqueFd();
          });
          break;
        case Kind::link:
          ASSERT_EQ(::symlink(outside.path("kept").c_str(), path.c_str()), 0);
          break;
        case Kind::directory:
          ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
          write_file(path + "/inside", "x");
          break;
        case Kind::other_user:
          if (!root) continue;
          write_file(path, "x");
          ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
          break;
      }
    }
    if (at_start) {
      remove_stale_temp_files(dir.path());
    } else {
      ASSERT_TRUE(write_atomically(dir.path("doc.pdf"), "new"));
      EXPECT_EQ(read_file(dir.path("doc.pdf")), "new");
    }
    std::set<std::string> expected;
    if (!at_start) expected.insert("doc.pdf");
    for (const auto& c : cases) {
      if (c.kind == Kind::other_user && !root) continue;
      if (!(at_start ? c.removed_at_start : c.removed_by_write)) expected.insert(c.name);
    }
    EXPECT_EQ(dir.names(), expected);
    EXPECT_EQ(read_file(outside.path("kept")), "outside");
    EXPECT_EQ(read_file(dir.path(".tmpDiRe12.doc.pdf/inside")), "x");
  }
  remove_stale_temp_files(TempDir().path() + "/missing");
}

// A write ended by a crash after its temporary file was written: the next write to the same
// target removes what it left, also when the target's name is as long as a name can be.
TEST(StaleTempFiles, TheNextWriteRemovesWhatACrashedWriteLeft) {
  std::string longest = "a";
  while (longest.size() < 249) longest += "ş";
  for (const std::string& name : {std::string("Rapor.pdf"), longest + ".pdf"}) {
    SCOPED_TRACE(name.size());
    TempDir dir;
    const std::string target = dir.path(name);
    write_file(target, "old");
    fakes::answer_from_child([&] {
      auto pending = prepare_replacement(target, "half");
      _exit(pending ? 0 : 1);
      return std::string();
    });
    ASSERT_EQ(dir.names().size(), 2u);
    ASSERT_TRUE(write_atomically(target, "new"));
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(dir.names(), std::set<std::string>{name});
  }
}

TEST(ReadBounded, LimitsAndKindsOfFile) {
  TempDir dir;
  write_file(dir.path("empty"), "");
  write_file(dir.path("ten"), "0123456789");
  ::symlink(dir.path("ten").c_str(), dir.path("link").c_str());
  ::symlink(dir.path("nowhere").c_str(), dir.path("dangling").c_str());
  ::mkdir(dir.path("directory").c_str(), 0700);
  ::mkfifo(dir.path("fifo").c_str(), 0600);

  struct Case {
    std::string name;
    std::uint64_t limit;
    std::string expected;  // the bytes, or the sentence
  } cases[] = {
      {"empty", 0, ""},
      {"ten", 10, "0123456789"},              // exactly at the limit
      {"ten", 9, std::string(kNotRegularOrTooLarge)},  // one byte over
      {"link", 100, std::string(kFileAccessError)},    // a link to a valid file is still a link
      {"dangling", 100, std::string(kFileAccessError)},
      {"directory", 100, std::string(kNotRegularOrTooLarge)},
      {"fifo", 100, std::string(kNotRegularOrTooLarge)},
      {"missing", 100, std::string(kFileAccessError)},
  };
  for (const auto& c : cases) {
    const auto result = read_bounded(dir.path(c.name), c.limit);
    EXPECT_EQ(result ? *result : result.error(), c.expected) << c.name << " limit " << c.limit;
  }
}

TEST(ReadBounded, AFileOverTheLimitIsRefusedBeforeItIsOpened) {
  TempDir dir;
  write_file(dir.path("big"), std::string(1001, 'x'));
  EXPECT_EQ(opens_during([&] { EXPECT_EQ(error_of(read_bounded(dir.path("big"), 1000)), kNotRegularOrTooLarge); }),
            0u);
}

TEST(ReadOptional, MissingIsAbsentButEveryOtherFailureIsAnError) {
  TempDir dir;
  ::symlink(dir.path("nowhere").c_str(), dir.path("dangling").c_str());
  write_file(dir.path("file"), "abc");

  const auto missing = read_optional(dir.path("missing"), 10);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  const auto present = read_optional(dir.path("file"), 10);
  ASSERT_TRUE(present && *present);
  EXPECT_EQ(**present, "abc");
  // A dangling link exists: it is refused, not reported absent.
  const auto dangling = read_optional(dir.path("dangling"), 10);
  ASSERT_FALSE(dangling);
  EXPECT_EQ(dangling.error(), kFileAccessError);
  // A missing file under a file (not a directory) does not "not exist"; nor does an unsearchable one.
  write_file(dir.path("plain"), "");
  EXPECT_EQ(read_optional(dir.path("plain") + "/inner", 10).error(), kFileAccessError);
  FaultyFileSystem calls;
  calls.fail_at(1, EACCES);
  EXPECT_EQ(read_optional(dir.path("file"), 10).error(), kFileAccessError);
}

// Changes made behind the reader's back, at the worst moments.
TEST(ReadBounded, AFileThatChangesDuringTheReadIsRefusedAsAWhole) {
  TempDir dir;
  const std::string path = dir.path("file");
  const auto during_first_read = [](auto action) {
    return [action, done = false](const FaultyFileSystem::Event& event) mutable {
      if (event.call == Call::read && !done) {
        done = true;
        action();
      }
    };
  };

  {  // appended to
    write_file(path, "0123456789");
    FaultyFileSystem calls;
    calls.before_each(during_first_read([&] {
      FILE* f = std::fopen(path.c_str(), "ab");
      std::fputs("more", f);
      std::fclose(f);
    }));
    EXPECT_EQ(error_of(read_bounded(path, 100)), kChangedDuringRead);
  }
  {  // rewritten in place with the same size: only the modification time tells
    write_file(path, "0123456789");
    FaultyFileSystem calls;
    calls.before_each(during_first_read([&] {
      FILE* f = std::fopen(path.c_str(), "r+b");
      std::fputs("ABCDEFGHIJ", f);
      std::fclose(f);
      const struct timeval times[2] = {{1000000000, 0}, {1000000000, 0}};
      ::utimes(path.c_str(), times);
    }));
    EXPECT_EQ(error_of(read_bounded(path, 100)), kChangedDuringRead);
  }
  {  // grows past the limit: never read beyond limit + 1 bytes
    write_file(path, std::string(1000, 'a'));
    FaultyFileSystem calls;
    calls.before_each(during_first_read([&] {
      FILE* f = std::fopen(path.c_str(), "ab");
      const std::string more(100000, 'b');
      std::fwrite(more.data(), 1, more.size(), f);
      std::fclose(f);
    }));
    EXPECT_EQ(error_of(read_bounded(path, 1000)), kChangedDuringRead);
    EXPECT_LE(calls.bytes_read(), 1001u);
  }
}

// Between the look at the path and the open, something else may be put in its place.
TEST(ReadBounded, APathSwappedAfterTheCheckNeitherRedirectsNorBlocksTheRead) {
  TempDir dir;
  const std::string path = dir.path("file");
  write_file(dir.path("secret"), "not for this reader");
  const auto before_open = [](auto action) {
    return [action](const FaultyFileSystem::Event& event) {
      if (event.call == Call::open) action();
    };
  };
  {
    write_file(path, "regular");
    FaultyFileSystem calls;
    calls.before_each(before_open([&] {
      ::unlink(path.c_str());
      ::symlink(dir.path("secret").c_str(), path.c_str());
    }));
    EXPECT_EQ(error_of(read_bounded(path, 100)), kFileAccessError);
  }
  {
    ::unlink(path.c_str());
    write_file(path, "regular");
    FaultyFileSystem calls;
    calls.before_each(before_open([&] {
      ::unlink(path.c_str());
      ::mkfifo(path.c_str(), 0600);
    }));
    ::alarm(20);  // a FIFO without a writer would block an ordinary open for ever
    EXPECT_EQ(error_of(read_bounded(path, 100)), kNotRegularOrTooLarge);
    ::alarm(0);
  }
}

TEST(ResolveSavePath, ExtensionsAndDirectories) {
  TempDir dir;
  const std::string mismatch = "PDF kayıt hedefinin uzantısı eşleşmiyor.";
  ::mkdir(dir.path("real").c_str(), 0700);
  ::symlink(dir.path("real").c_str(), dir.path("alias").c_str());
  const std::string canonical = std::filesystem::canonical(dir.path()).string();

  struct Case {
    std::string chosen;
    std::string expected;  // the target, or the sentence
  } cases[] = {
      {dir.path("report"), canonical + "/report.pdf"},
      {dir.path("Report.PDF"), canonical + "/Report.PDF"},
      {dir.path(".hidden"), canonical + "/.hidden.pdf"},  // a leading dot starts no extension
      {dir.path("alias/x.pdf"), canonical + "/real/x.pdf"},
      {dir.path("real/../y.pdf"), canonical + "/y.pdf"},
      {dir.path("bad.\xff\xfe"), canonical + "/bad.pdf"},  // an extension that is not UTF-8 is replaced
      {dir.path("report.txt"), mismatch},
      {dir.path("archive.tar.gz"), mismatch},  // only the last extension counts
      {dir.path("report."), mismatch},         // an empty extension is still one
      {dir.path("report.pdff"), mismatch},
      {dir.path("missing/report.pdf"), std::string(kFileAccessError)},
      {dir.path("real/.."), std::string(kFileAccessError)},
      {"/", std::string(kFileAccessError)},
      {"", std::string(kFileAccessError)},
      {dir.path("nul") + std::string(1, '\0') + ".pdf", std::string(kFileAccessError)},
  };
  for (const auto& c : cases) {
    const auto result = resolve_save_path(c.chosen, "pdf", mismatch);
    EXPECT_EQ(result ? *result : result.error(), c.expected) << c.chosen;
  }
}

TEST(CheckSaveTarget, RefusesWhatIsNotARegularFileAndExistingFilesWhenAsked) {
  TempDir dir;
  write_file(dir.path("file"), "x");
  ::symlink(dir.path("file").c_str(), dir.path("link").c_str());
  ::mkdir(dir.path("directory").c_str(), 0700);
  write_file(dir.path("plain"), "");
  struct Case {
    std::string name;
    bool refuse_existing;
    bool ok;
  } cases[] = {
      {"missing", true, true},     {"missing", false, true},    {"file", true, false},
      {"file", false, true},       {"link", false, false},      {"directory", false, false},
      {"plain/inner", false, false},  // not a directory on the way: not "missing"
  };
  for (const auto& c : cases) {
    const auto result = check_save_target(dir.path(c.name), c.refuse_existing);
    EXPECT_EQ(result ? std::string("(ok)") : result.error(), c.ok ? "(ok)" : std::string(kFileAccessError))
        << c.name << " " << c.refuse_existing;
  }
}

TEST(WriteAtomically, ReplacesWithPermissions0600AndLeavesNoTemporaryFile) {
  TempDir dir;
  const std::string path = dir.path("file");
  ASSERT_TRUE(write_atomically(path, "first"));
  EXPECT_EQ(read_file(path), "first");
  EXPECT_EQ(fakes::permissions_of(path), 0600u);
  ::chmod(path.c_str(), 0644);
  ASSERT_TRUE(write_atomically(path, std::string(300000, 'z')));
  EXPECT_EQ(read_file(path), std::string(300000, 'z'));
  EXPECT_EQ(fakes::permissions_of(path), 0600u);
  EXPECT_EQ(dir.names(), std::set<std::string>{"file"});

  EXPECT_EQ(write_atomically(dir.path("missing/file"), "x").error(), kFileAccessError);
  EXPECT_EQ(write_atomically("/", "x").error(), kFileAccessError);
  ::mkdir(dir.path("directory").c_str(), 0700);
  EXPECT_EQ(write_atomically(dir.path("directory"), "x").error(), kFileAccessError);
  EXPECT_EQ(dir.names(), (std::set<std::string>{"directory", "file"}));
}

TEST(WriteAtomically, TemporaryNamesAreDrawnAgainWhenTaken) {
  TempDir dir;
  // Every other name the store draws is refused as taken; the write still goes through.
  FaultyFileSystem calls;
  std::size_t opens = 0;
  calls.before_each([&](const FaultyFileSystem::Event& event) {
    if (event.call == Call::open && event.path.find("/.tmp") != std::string::npos && ++opens % 2 == 1) {
      write_file(event.path, "someone else's");
    }
  });
  ASSERT_TRUE(write_atomically(dir.path("file"), "mine"));
  EXPECT_EQ(read_file(dir.path("file")), "mine");
  for (const auto& name : dir.names()) {
    if (name == "file") continue;
    EXPECT_TRUE(platform::is_temp_file_name(name, "file")) << name;
    EXPECT_EQ(read_file(dir.path(name)), "someone else's");
  }
}

TEST(WriteAtomically, InterruptedAndShortCallsAreRepeated) {
  TempDir dir;
  write_file(dir.path("doc.pdf"), "%PDF old");
  FaultyFileSystem calls;
  calls.interrupt_and_shorten();
  const auto accept = [](std::string_view) -> Result<void> { return {}; };
  const auto written = write_with_backup(dir.path("doc.pdf"), "%PDF new and longer", "pdf", 100, accept, "x");
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(read_file(dir.path("doc.pdf")), "%PDF new and longer");
  EXPECT_EQ(read_file(dir.path("doc.pdf.previous")), "%PDF old");
}

// The order that makes a replacement survive a power loss: the data is on disk before the name
// points to it, and the directory entry is on disk before success is reported.
TEST(WriteAtomically, FlushesBeforeTheRenameAndTheDirectoryAfterIt) {
  TempDir dir;
  FaultyFileSystem calls;
  ASSERT_TRUE(write_atomically(dir.path("file"), "bytes"));
  std::vector<Call> made;
  for (const auto& event : calls.trace()) made.push_back(event.call);
  // The two looks after the open confirm that the locked file still has its name.
  const std::vector<Call> expected = {Call::open,   Call::fstat, Call::lstat, Call::write, Call::fsync, Call::rename,
                                      Call::fsync,  Call::open,  Call::fsync, Call::close, Call::close};
  EXPECT_EQ(made, expected);
  const auto& trace = calls.trace();
  ASSERT_EQ(trace.size(), expected.size());
  EXPECT_EQ(trace[4].path, trace[0].path);   // the temporary file is flushed ...
  EXPECT_EQ(trace[5].path, trace[0].path);   // ... before it is renamed
  EXPECT_EQ(trace[5].other, dir.path("file"));
  EXPECT_EQ(trace[7].path, dir.path());      // then the directory
  EXPECT_EQ(trace[8].path, dir.path());
}

class WriteWithBackup : public ::testing::Test {
 protected:
  static Result<void> valid_record(std::string_view bytes) {
    if (!bytes.starts_with("REC:")) return fail("Kayıt geçersiz.");
    return {};
  }

  Result<std::string> save(std::string_view bytes) {
    return write_with_backup(dir_.path("doc"), bytes, "penw", 1000, valid_record, "Uzantı eşleşmiyor.");
  }

  std::string target() const { return dir_.path("doc.penw"); }
  std::string copy() const { return dir_.path("doc.penw.previous"); }

  TempDir dir_;
};

TEST_F(WriteWithBackup, KeepsTheReplacedBytesInThePreviousCopy) {
  write_file(target(), "REC:old", 0644);
  write_file(copy(), "REC:older", 0644);
  const auto written = save("REC:new");
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, std::filesystem::canonical(dir_.path()).string() + "/doc.penw");
  EXPECT_EQ(read_file(target()), "REC:new");
  EXPECT_EQ(read_file(copy()), "REC:old");
  EXPECT_EQ(fakes::permissions_of(target()), 0600u);
  EXPECT_EQ(fakes::permissions_of(copy()), 0600u);
}

TEST_F(WriteWithBackup, ValidatesTheNewBytesTheTargetAndTheStaleCopy) {
  struct Case {
    std::optional<std::string> target, copy;
    std::string bytes;
    std::string sentence;
  } cases[] = {
      {std::nullopt, std::nullopt, "junk", "Kayıt geçersiz."},
      {"junk", std::nullopt, "REC:new", "Kayıt geçersiz."},
      {std::nullopt, "junk", "REC:new", "Kayıt geçersiz."},  // no target, yet a stale invalid copy
      {"REC:old", "junk", "REC:new", "Kayıt geçersiz."},
      {std::string(1001, 'R'), std::nullopt, "REC:new", std::string(kNotRegularOrTooLarge)},
  };
  for (const auto& c : cases) {
    ::unlink(target().c_str());
    ::unlink(copy().c_str());
    if (c.target) write_file(target(), *c.target);
    if (c.copy) write_file(copy(), *c.copy);
    EXPECT_EQ(error_of(save(c.bytes)), c.sentence);
    EXPECT_EQ(read_file(target()), c.target);  // nothing was touched
    EXPECT_EQ(read_file(copy()), c.copy);
  }
  EXPECT_EQ(error_of(write_with_backup(dir_.path("doc.txt"), "REC:x", "penw", 1000, valid_record,
                                       "Uzantı eşleşmiyor.")),
            "Uzantı eşleşmiyor.");
  ::unlink(target().c_str());
  ::symlink(dir_.path("elsewhere").c_str(), target().c_str());
  EXPECT_EQ(error_of(save("REC:new")), kFileAccessError);
}

TEST_F(WriteWithBackup, NeverOverwritesATargetChangedByAnotherProgram) {
  {  // replaced while the copy was being written
    write_file(target(), "REC:old");
    FaultyFileSystem calls;
    calls.before_each([&](const FaultyFileSystem::Event& event) {
      if (event.call == Call::rename && event.other == copy()) write_file(target(), "REC:theirs");
    });
    EXPECT_EQ(error_of(save("REC:new")), kChangedByAnotherProcess);
  }
  EXPECT_EQ(read_file(target()), "REC:theirs");
  EXPECT_EQ(read_file(copy()), "REC:old");

  ::unlink(target().c_str());
  ::unlink(copy().c_str());
  {  // created while the save looked for the copy
    FaultyFileSystem calls;
    calls.before_each([&, done = false](const FaultyFileSystem::Event& event) mutable {
      if (event.call == Call::lstat && event.path == copy() && !done) {
        done = true;
        write_file(target(), "REC:theirs");
      }
    });
    EXPECT_EQ(error_of(save("REC:new")), kChangedByAnotherProcess);
  }
  EXPECT_EQ(read_file(target()), "REC:theirs");
  EXPECT_EQ(read_file(copy()), std::nullopt);
}

}  // namespace
}  // namespace penwise
