// How a program on the shell ends and starts again, each case in a process of its own.

#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Runs the fixture program as a child process for each test and checks its exit status and output.
// run_fixture blocks until the child ends and packs the result into an Outcome, whose status stays
// -1 if the child could not be spawned or did not exit normally. The restart tests hand the child
// a temporary directory named after the test's process id and remove it before checking anything.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

Outcome run_fixture(std::vector<std::string> args) {
  // Goes in before the pointers are taken, because inserting moves the strings that `argv` points
  // into.
  args.insert(args.begin(), PENWISE_PROCESS_FIXTURE);
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint wait_status = 0;
  GError* error = nullptr;
  Outcome outcome;
  // With the default flags the program is not searched in PATH, and descriptors other than the
  // standard streams are not passed to the child.
  if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err, &wait_status, &error)) {
    outcome.err = error->message;
    g_error_free(error);
    return outcome;
  }
  outcome.out = out;
  outcome.err = err;
  g_free(out);
  g_free(err);
  // A child killed by a signal has no exit status, so -1 remains.
  if (WIFEXITED(wait_status)) outcome.status = WEXITSTATUS(wait_status);
  return outcome;
}

TEST(ShellProcess, AHeldBackCloseKeepsTheWindowAndTheAllowedOneEndsWithStatusZero) {
  // GTK must not read the command line: this display option would stop the start.
  const auto outcome = run_fixture({"close-held", "--display=:4242", "--gtk-module=none"});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "close held\nstill open\nexit requested\nexit\n");
}

TEST(ShellProcess, ExitRequestsCanBeHeldBackAndCarryTheirStatus) {
  const auto outcome = run_fixture({"exit-held"});
  EXPECT_EQ(outcome.status, 4) << outcome.err;
  // The missing "exit" line is expected: this scenario's handler prints requests only.
  EXPECT_EQ(outcome.out, "exit 3 requested\nstill running\nexit without status requested\nexit 4 requested\n");
}

TEST(ShellProcess, AFailedSetupEndsWithStatus101BeforeTheReadyEvent) {
  const auto outcome = run_fixture({"setup-fails"});
  EXPECT_EQ(outcome.status, 101);
  EXPECT_EQ(outcome.out, "");
  EXPECT_NE(outcome.err.find("Failed to setup app: Kurulum tamamlanamadı.\n"), std::string::npos) << outcome.err;
}

TEST(ShellProcess, RestartStartsTheProgramAgainWithoutOurOpenDescriptors) {
  const auto dir = std::filesystem::temp_directory_path() / ("penwise-restart-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto outcome = run_fixture({"restart", dir.string()});
  std::filesystem::remove_all(dir);
  // 7 is returned only by the second run, so its status has to reach the caller that started the
  // first.
  EXPECT_EQ(outcome.status, 7) << outcome.err;
  EXPECT_EQ(outcome.out, "first run\nsecond run, lock free\n");
}

TEST(ShellProcess, RestartExecutesTheGivenPathWithTheArgumentsAndOnlyTheStandardStreams) {
  const auto dir = std::filesystem::temp_directory_path() / ("penwise-restart-into-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto program = dir / "new-program";
  {
    // The inner scope closes the file before it is run; Linux refuses to execute a file still open
    // for writing.
    std::ofstream script(program);
    script << "#!/bin/sh\necho \"$0 $*\"\nexec ls /proc/self/fd\n";
  }
  // A newly written file has no execute permission.
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  const auto outcome = run_fixture({"restart-into", dir.string(), program.string()});
  std::filesystem::remove_all(dir);
  // The status is that of `ls`, which replaces the script's shell through exec.
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  // `ls` itself opens the directory it lists: 3 is that one.
  EXPECT_EQ(outcome.out, program.string() + " restart-into " + dir.string() + " " + program.string() + "\n0\n1\n2\n3\n")
      << outcome.err;
}

}  // namespace
