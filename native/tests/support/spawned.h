#pragma once

// A program a test starts, in a process group of its own that the guard ends with SIGKILL however
// the test leaves its scope: through an assertion, an exception or its end. Nothing the program
// started (WebKit's processes) outlives the test, holding its output open or its profile's locks;
// a test killed outright takes the program with it.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace penwise::testing {

struct SpawnOptions {
  // The file to run when `argv[0]` is not its path.
  std::string executable{};
  // The program's whole environment; the test's own when empty.
  std::vector<std::string> environment{};
  // Where the program's standard error goes; the test's own when empty.
  std::string stderr_file{};
};

class Spawned {
 public:
  // Throws when the program cannot be started.
  explicit Spawned(std::vector<std::string> argv, SpawnOptions options = {});
  Spawned(Spawned&& other) noexcept;
  Spawned& operator=(Spawned&&) = delete;
  Spawned(const Spawned&) = delete;
  Spawned& operator=(const Spawned&) = delete;
  ~Spawned();

  pid_t pid() const { return pid_; }

  // The exit status once the program has ended, -1 when a signal ended it; none while it runs.
  std::optional<int> exit_status();

  // Waits for the program's end; answers its exit status, -1 when a signal ended it.
  int wait();

  // Ends the program and every process of its group at once, and returns once none of them runs.
  void end();

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace penwise::testing
