// Crash safety, measured: every system call on the write paths is failed in turn, and the process is
// ended right after each one in turn; after every point the files are looked at afresh, as the next
// start of the program would, and must hold either all of the old or all of the new bytes.

#include "storage/file_store.h"
#include "tests/fakes/faulty_file_system.h"
#include "tests/fakes/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iostream>
#include <optional>
#include <string>

namespace penwise {
namespace {

using fakes::FaultyFileSystem;
using fakes::TempDir;

constexpr std::uint64_t kLimit = 100000;

// Different lengths, so that a torn or mixed file can never pass for one of them.
std::string record(std::string_view tag, std::size_t size) {
  std::string bytes = "REC:" + std::string(tag) + ":";
  while (bytes.size() < size) bytes += static_cast<char>('a' + bytes.size() % 26);
  return bytes;
}

const std::string kOld = record("old", 7000);
const std::string kPrevious = record("previous", 3000);
const std::string kNew = record("new", 5000);

Result<void> valid_record(std::string_view bytes) {
  if (!bytes.starts_with("REC:")) return fail("Kayıt geçersiz.");
  return {};
}

struct Scenario {
  std::string name;
  bool backup;  // write_with_backup, else write_atomically
  std::optional<std::string> target;
  std::optional<std::string> previous;
};

struct Files {
  std::optional<std::string> target;
  std::optional<std::string> previous;
  std::set<std::string> others;
};

class CrashSafety : public ::testing::Test {
 protected:
  std::string target_path() const { return dir_.path("doc.penw"); }
  std::string copy_path() const { return dir_.path("doc.penw.previous"); }

  void prepare(const Scenario& s) {
    for (const auto& name : dir_.names()) ::unlink(dir_.path(name).c_str());
    if (s.target) fakes::write_file(target_path(), *s.target, 0644);
    if (s.previous) fakes::write_file(copy_path(), *s.previous, 0644);
  }

  Result<void> run(const Scenario& s) {
    if (!s.backup) return write_atomically(target_path(), kNew);
    auto written = write_with_backup(dir_.path("doc"), kNew, "penw", kLimit, valid_record, "Uzantı eşleşmiyor.");
    if (!written) return written.failure();
    return {};
  }

  // What the next start of the program finds, read through the store itself.
  Files observe() {
    Files files;
    const auto target = read_optional(target_path(), kLimit);
    const auto previous = read_optional(copy_path(), kLimit);
    EXPECT_TRUE(target && previous) << "a file is unreadable";
    if (target) files.target = *target;
    if (previous) files.previous = *previous;
    for (const auto& name : dir_.names()) {
      if (name != "doc.penw" && name != "doc.penw.previous") files.others.insert(name);
    }
    return files;
  }

  // Either all old or all new bytes; the copy absent, untouched, or a whole copy of the old target;
  // nothing else but the temporary files of writes to those two, which no reader takes for data.
  void expect_intact(const Scenario& s, const Files& files, const std::string& where) {
    EXPECT_TRUE(files.target == s.target || files.target == kNew) << where << ": target torn or lost";
    const bool copy_ok = files.previous == s.previous || (s.backup && s.target && files.previous == s.target);
    EXPECT_TRUE(copy_ok) << where << ": previous copy torn or lost";
    for (const auto& name : files.others) {
      const bool temporary =
          platform::is_temp_file_name(name, "doc.penw") || platform::is_temp_file_name(name, "doc.penw.previous");
      EXPECT_TRUE(temporary) << where << ": stray file " << name;
    }
  }

  // The next save after the damage works.
  void expect_recovers(const Scenario& s, const std::string& where) {
    const auto again = run(s);
    EXPECT_TRUE(again) << where << ": the next save fails: " << again.error();
    EXPECT_EQ(fakes::read_file(target_path()), kNew) << where;
    // Nothing of the interrupted save is left once the next one has written the same files.
    EXPECT_EQ(observe().others, std::set<std::string>{}) << where;
  }

  TempDir dir_;
};

TEST_F(CrashSafety, NoFailureAndNoCrashAtAnySystemCallLosesOrTearsAFile) {
  const Scenario scenarios[] = {
      {"atomic replace", false, kOld, std::nullopt},
      {"atomic create", false, std::nullopt, std::nullopt},
      {"backup over target and copy", true, kOld, kPrevious},
      {"backup over target", true, kOld, std::nullopt},
      {"backup onto nothing", true, std::nullopt, std::nullopt},
      {"backup onto nothing with a stale copy", true, std::nullopt, kPrevious},
  };
  std::size_t injected = 0;
  for (const auto& s : scenarios) {
    prepare(s);
    std::size_t calls = 0;
    {
      FaultyFileSystem counting;
      ASSERT_TRUE(run(s)) << s.name;
      calls = counting.trace().size();
    }
    const auto expected_copy = s.backup && s.target ? s.target : s.previous;

    for (std::size_t point = 1; point <= calls; ++point) {
      const std::string where = s.name + ", call " + std::to_string(point);

      prepare(s);
      Result<void> result;
      {
        FaultyFileSystem failing;
        failing.fail_at(point);
        result = run(s);
      }
      const Files after_failure = observe();
      expect_intact(s, after_failure, where + " failed");
      EXPECT_TRUE(after_failure.others.empty()) << where << " failed: temporary file left behind";
      if (result) {
        EXPECT_EQ(after_failure.target, kNew) << where;
        EXPECT_EQ(after_failure.previous, expected_copy) << where;
      } else {
        EXPECT_EQ(result.error(), kFileAccessError) << where;
      }
      expect_recovers(s, where + " failed");

      prepare(s);
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        FaultyFileSystem crashing;
        crashing.crash_after(point);
        (void)run(s);
        _exit(0);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == FaultyFileSystem::kCrashStatus)
          << where << ": the crash point was not reached";
      expect_intact(s, observe(), where + " crashed");
      expect_recovers(s, where + " crashed");

      injected += 2;
    }
  }
  std::cout << "[ crash points ] " << injected << " injected (failures and crashes), none lost or tore a file\n";
  RecordProperty("injected_points", static_cast<int>(injected));
}

}  // namespace
}  // namespace penwise
