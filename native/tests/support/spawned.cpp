#include "tests/support/spawned.h"

#include "tests/support/work.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <utility>

extern char** environ;

namespace penwise::testing {

namespace {

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> found;
  for (auto& text : texts) found.push_back(text.data());
  found.push_back(nullptr);
  return found;
}

int decoded(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

Spawned::Spawned(std::vector<std::string> argv, SpawnOptions options) {
  if (argv.empty()) throw std::invalid_argument("no program to start");
  const std::string executable = options.executable.empty() ? argv[0] : options.executable;
  const auto args = pointers(argv);
  const auto env = pointers(options.environment);
  char* const* const envp = options.environment.empty() ? environ : env.data();
  // Closed by a successful exec; otherwise it carries the exec's errno.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const pid_t test = ::getpid();
  pid_ = ::fork();
  if (pid_ < 0) {
    ::close(report[0]);
    ::close(report[1]);
    throw std::runtime_error("fork");
  }
  if (pid_ == 0) {
    // Only async-signal-safe calls until the exec: the test may run other threads.
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != test) _exit(127);
    int error = 0;
    if (!options.stderr_file.empty()) {
      const int fd = ::open(options.stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0) error = errno;
      if (fd >= 0) ::close(fd);
    }
    if (error == 0) {
      ::execve(executable.c_str(), args.data(), envp);
      error = errno;
    }
    (void)!::write(report[1], &error, sizeof error);
    _exit(127);
  }
  // From both sides, so that the group exists whichever runs first.
  ::setpgid(pid_, pid_);
  ::close(report[1]);
  int error = 0;
  const bool failed = ::read(report[0], &error, sizeof error) == sizeof error;
  ::close(report[0]);
  if (failed) {
    wait();
    pid_ = -1;
    throw std::runtime_error("cannot start " + executable + ": " + std::strerror(error));
  }
}

Spawned::Spawned(Spawned&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), status_(std::exchange(other.status_, std::nullopt)) {}

Spawned::~Spawned() { end(); }

std::optional<int> Spawned::exit_status() {
  int status = 0;
  if (!status_ && pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) status_ = decoded(status);
  return status_;
}

int Spawned::wait() {
  while (!status_ && pid_ > 0) {
    int status = 0;
    const pid_t reaped = ::waitpid(pid_, &status, 0);
    if (reaped == pid_) status_ = decoded(status);
    if (reaped < 0 && errno != EINTR) status_ = -1;
  }
  return status_.value_or(-1);
}

void Spawned::end() {
  if (pid_ <= 0) return;
  // Once the program is reaped and its group empty, the group's id may be given to another.
  if (!status_) {
    ::kill(-pid_, SIGKILL);
    wait();
  }
  // A kill is delivered when the process next runs, which on a busy machine is not at once.
  while (group_running(pid_)) {
    ::kill(-pid_, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
}

}  // namespace penwise::testing
