#pragma once

// Runs a step in a forked child, as a second copy of the program would, and hands back its text.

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

}  // namespace penwise::fakes
