// The PDF exports' scratch directories left by a crash: a start removes them with all they hold,
// but never one that a running copy's export still holds, never one of another user, and never
// anything a link leads to.

#include "export/pdf_temp_directory.h"
#include "tests/fakes/temp_dir.h"
#include "tests/support/exporting_copy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <string>

namespace penwise {
namespace {

using fakes::HoldingChild;
using testing::exporting_copy;
using fakes::read_file;
using fakes::TempDir;
using fakes::write_file;

// The entries of `base` that are not in `before`.
std::set<std::string> added(const TempDir& base, const std::set<std::string>& before) {
  std::set<std::string> out;
  std::ranges::set_difference(base.names(), before, std::inserter(out, out.end()));
  return out;
}

TEST(StalePdfDirectories, OnlyOwnDirectoriesNoRunningCopyHoldsAreRemoved) {
  TempDir base;
  TempDir outside;
  write_file(outside.path("lock"), "");
  write_file(outside.path("document.pdf"), "outside");

  HoldingChild running = exporting_copy(base.path());
  const std::set<std::string> held = base.names();
  ASSERT_EQ(held.size(), 1u);
  {
    HoldingChild killed = exporting_copy(base.path());
    killed.kill();
  }
  ASSERT_EQ(added(base, held).size(), 1u);

  // By hand: what a crash leaves, each with an unlocked lock file unless the case says otherwise.
  enum class Kind { stale, no_lock, lock_is_link, link, other_user, not_a_directory, other_name };
  struct Case {
    const char* name;
    Kind kind;
    bool removed;
  };
  const Case cases[] = {
      {"penwise-pdf-Nested", Kind::stale, true},
      {"penwise-pdf-NoLock", Kind::no_lock, false},
      {"penwise-pdf-LockLk", Kind::lock_is_link, false},
      {"penwise-pdf-Linked", Kind::link, false},
      {"penwise-pdf-Others", Kind::other_user, false},
      {"penwise-pdf-AFile", Kind::not_a_directory, false},
      {"penwise-print-Abc123", Kind::other_name, false},
  };
  const bool root = ::geteuid() == 0;  // only root can give a directory to another user
  std::set<std::string> kept = held;
  for (const auto& c : cases) {
    const std::string path = base.path(c.name);
    if (c.kind == Kind::other_user && !root) continue;
    if (!c.removed) kept.insert(c.name);
    switch (c.kind) {
      case Kind::link:
        ASSERT_EQ(::symlink(outside.path().c_str(), path.c_str()), 0);
        continue;
      case Kind::not_a_directory:
        write_file(path, "x");
        continue;
      default:
        break;
    }
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    write_file(path + "/document.pdf", "%PDF-1.5");
    if (c.kind == Kind::lock_is_link) {
      ASSERT_EQ(::symlink(outside.path("lock").c_str(), (path + "/lock").c_str()), 0);
    } else if (c.kind != Kind::no_lock) {
      write_file(path + "/lock", "");
    }
    if (c.kind == Kind::stale) {
      // What lies inside is removed; what a link inside leads to is not.
      ASSERT_EQ(::mkdir((path + "/inner").c_str(), 0700), 0);
      write_file(path + "/inner/page", "x");
      ASSERT_EQ(::symlink(outside.path().c_str(), (path + "/inner/away").c_str()), 0);
    }
    if (c.kind == Kind::other_user) {
      ASSERT_EQ(::chown((path + "/lock").c_str(), 65534, 65534), 0);
      ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    }
  }

  remove_stale_pdf_directories(base.path());
  EXPECT_EQ(base.names(), kept);
  EXPECT_EQ(outside.names(), (std::set<std::string>{"lock", "document.pdf"}));
  EXPECT_EQ(read_file(outside.path("document.pdf")), "outside");
  EXPECT_EQ(read_file(base.path(*held.begin()) + "/document.pdf"), "%PDF-1.5 the whole printed document");

  // Once the running copy ends without removing its directory, the next start removes it.
  running.kill();
  remove_stale_pdf_directories(base.path());
  kept.erase(*held.begin());
  EXPECT_EQ(base.names(), kept);
  remove_stale_pdf_directories(base.path("missing"));
}

}  // namespace
}  // namespace penwise
