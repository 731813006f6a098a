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

int decoded(const siginfo_t& info) { return info.si_code == CLD_EXITED ? info.si_status : -1; }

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
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    throw std::runtime_error("cannot start " + executable + ": " + std::strerror(error));
  }
}

Spawned::Spawned(Spawned&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), status_(std::exchange(other.status_, std::nullopt)) {}

Spawned::~Spawned() { end(); }

// The program's end is looked at without reaping it: until the guard ends, its process id, and so
// its group's, cannot be given to another process, which the group's kill would reach.
std::optional<int> Spawned::exit_status() {
  siginfo_t info{};
  if (!status_ && pid_ > 0 && ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
      info.si_pid == pid_) {
    status_ = decoded(info);
  }
  return status_;
}

int Spawned::wait() {
  while (!status_ && pid_ > 0) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) == 0) {
      status_ = decoded(info);
    } else if (errno != EINTR) {
      status_ = -1;
    }
  }
  return status_.value_or(-1);
}

void Spawned::end() {
  if (pid_ <= 0) return;
  // A kill is delivered when the process next runs, which on a busy machine is not at once.
  do {
    ::kill(-pid_, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (group_running(pid_));
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace penwise::testing
