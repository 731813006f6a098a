/*
 * Runs a tool with an address as its one argument and reports whether it exited with status 0.
 * ProcessOpener::open spawns the child and passes its pid to wait_with_limit, which waits on a
 * pidfd or, where none can be had, looks with waitpid at intervals. A child reported as still
 * running is killed and reaped by open, so that it leaves no zombie.
 */
#include "platform/opener.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

extern char** environ;

namespace penwise::platform {

namespace {

// With `exited` the child is reaped and its status filled in; with `running` the caller still has
// to reap it; with `lost` waitpid failed and the status means nothing.
enum class Wait { exited, running, lost };

// Waits for `pid` for at most `limit`.
Wait wait_with_limit(pid_t pid, std::chrono::milliseconds limit, int& status) {
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    pollfd ready{pidfd, POLLIN, 0};
    int polled;
    do {
      polled = poll(&ready, 1, static_cast<int>(limit.count()));
    } while (polled < 0 && errno == EINTR);
    close(pidfd);
    // A pidfd turns readable when its process ends, so zero means the limit passed first.
    if (polled == 0) return Wait::running;
  } else {
    // Kernels without pidfd: look every 10 ms.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      const pid_t waited = waitpid(pid, &status, WNOHANG);
      if (waited == pid) return Wait::exited;
      if (waited < 0 && errno != EINTR) return Wait::lost;
      // Checked after waitpid, so even a limit of 0 looks at the child once.
      if (std::chrono::steady_clock::now() >= deadline) return Wait::running;
      usleep(10'000);
    }
  }
  pid_t waited;
  do {
    waited = waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  return waited == pid ? Wait::exited : Wait::lost;
}

}  // namespace

ProcessOpener::ProcessOpener(std::string program, std::chrono::milliseconds limit)
    : program_(std::move(program)), limit_(limit) {}

bool ProcessOpener::open(const std::string& address) {
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  bool prepared = true;
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    prepared = prepared &&
               posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0) == 0;
  }
  pid_t pid = -1;
  char* argv[] = {program_.data(), const_cast<char*>(address.c_str()), nullptr};
  // No shell and no PATH search take part: program_ must be a path, and the address arrives as one
  // unsplit argument.
  const bool started = prepared && posix_spawn(&pid, program_.c_str(), &actions, nullptr, argv, environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  if (!started) return false;

  int status = 0;
  switch (wait_with_limit(pid, limit_, status)) {
    case Wait::exited:
      return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    case Wait::running:
      // The child is not reaped yet, so its pid cannot have passed to another process.
      kill(pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return false;
    case Wait::lost:
      return false;
  }
  return false;
}

}  // namespace penwise::platform
