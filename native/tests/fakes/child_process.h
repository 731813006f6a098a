#pragma once

// Runs a step in a forked child, as a second copy of the program would, and hands back its text;
// or keeps the child running with what its step holds until it is killed, as a crash ends it.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace penwise::fakes {

template <class Step>
std::string answer_from_child(Step step) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe");
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    const std::string answer = step();
    (void)!::write(pipe_fds[1], answer.data(), answer.size());
    _exit(0);
  }
  ::close(pipe_fds[1]);
  std::string answer;
  char buffer[256];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return answer;
}

// A forked child that runs `step` and then stays alive holding what it answered (a descriptor, a
// directory) until `kill` ends it with SIGKILL, or the end of the test does.
class HoldingChild {
 public:
  template <class Step>
  explicit HoldingChild(Step step) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      ::close(pipe_fds[0]);
      const auto held = step();
      if (!held) _exit(1);
      (void)!::write(pipe_fds[1], "+", 1);
      for (;;) ::pause();
    }
    ::close(pipe_fds[1]);
    char ready = 0;
    const bool answered = ::read(pipe_fds[0], &ready, 1) == 1;
    ::close(pipe_fds[0]);
    if (!answered) {
      kill();
      throw std::runtime_error("the holding child's step failed");
    }
  }
  HoldingChild(const HoldingChild&) = delete;
  HoldingChild& operator=(const HoldingChild&) = delete;
  ~HoldingChild() { kill(); }

  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace penwise::fakes
