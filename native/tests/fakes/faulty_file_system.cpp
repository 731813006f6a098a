/*
 * Wraps the real file-system calls in a common frame: enter() records the call and may fail it,
 * the base class does the work, and leave() may end the process. The length of trace_ is the call
 * counter that fail_at and crash_after compare with, so failed and interrupted calls count too.
 * The constructor installs the object for the whole process and the destructor takes it out again.
 */
#include "tests/fakes/faulty_file_system.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace penwise::fakes {

FaultyFileSystem::FaultyFileSystem() { platform::use_file_system_calls(this); }
FaultyFileSystem::~FaultyFileSystem() { platform::use_file_system_calls(nullptr); }

void FaultyFileSystem::fail_at(std::size_t n, int error) {
  // Zero means no failure, since the trace has at least one entry when it is compared.
  fail_at_ = n;
  fail_error_ = error;
}
void FaultyFileSystem::crash_after(std::size_t n) { crash_after_ = n; }
void FaultyFileSystem::interrupt_and_shorten() { interrupting_ = true; }
void FaultyFileSystem::before_each(std::function<void(const Event&)> hook) { hook_ = std::move(hook); }

bool FaultyFileSystem::enter(Call call, std::string path, std::string other) {
  trace_.push_back(Event{call, std::move(path), std::move(other)});
  // Runs after the call is recorded but before the failure check, so the hook may still arm
  // fail_at for this very call.
  if (hook_) hook_(trace_.back());
  if (trace_.size() == fail_at_) {
    errno = fail_error_;
    return true;
  }
  return false;
}

void FaultyFileSystem::leave() {
  // _exit skips destructors, exit handlers and stdio flushing, as a crash would. Calls that
  // enter() failed or that were interrupted return before reaching this.
  if (trace_.size() == crash_after_) _exit(kCrashStatus);
}

bool FaultyFileSystem::interrupt_now() {
  if (!interrupting_) return false;
  // Alternates between interrupting and letting through, with one flag shared by read, write and
  // fsync. An fsync that is retried after EINTR therefore takes two places in the trace.
  interrupted_last_ = !interrupted_last_;
  if (interrupted_last_) errno = EINTR;
  return interrupted_last_;
}

std::string FaultyFileSystem::path_of(int fd) const {
  // Searches from the newest entry because descriptor numbers are reused, and a close made to fail
  // leaves its old entry behind. A descriptor not opened through this object gives an empty path.
  const auto found = std::find_if(open_paths_.rbegin(), open_paths_.rend(), [fd](const auto& p) { return p.first == fd; });
  return found == open_paths_.rend() ? std::string() : found->second;
}

int FaultyFileSystem::open(const char* path, int flags, mode_t mode) {
  if (enter(Call::open, path)) return -1;
  const int fd = FileSystemCalls::open(path, flags, mode);
  if (fd >= 0) open_paths_.emplace_back(fd, path);
  leave();
  return fd;
}

int FaultyFileSystem::close(int fd) {
  if (enter(Call::close, path_of(fd))) {
    FileSystemCalls::close(fd);  // Linux frees the descriptor even when close reports an error.
    return -1;
  }
  const int result = FileSystemCalls::close(fd);
  std::erase_if(open_paths_, [fd](const auto& p) { return p.first == fd; });
  leave();
  return result;
}

int FaultyFileSystem::lstat(const char* path, struct stat* info) {
  if (enter(Call::lstat, path)) return -1;
  const int result = FileSystemCalls::lstat(path, info);
  leave();
  return result;
}

int FaultyFileSystem::fstat(int fd, struct stat* info) {
  if (enter(Call::fstat, path_of(fd))) return -1;
  const int result = FileSystemCalls::fstat(fd, info);
  leave();
  return result;
}

ssize_t FaultyFileSystem::read(int fd, void* buffer, std::size_t count) {
  if (enter(Call::read, path_of(fd))) return -1;
  if (interrupt_now()) return -1;
  const ssize_t result = FileSystemCalls::read(fd, buffer, count);
  if (result > 0) bytes_read_ += static_cast<std::size_t>(result);
  leave();
  return result;
}

ssize_t FaultyFileSystem::write(int fd, const void* buffer, std::size_t count) {
  if (enter(Call::write, path_of(fd))) return -1;
  if (interrupt_now()) return -1;
  // A caller that retries a 10-byte write gets 3, 3, 3 and 1 bytes through, each after one EINTR
  // when no other call comes between: eight calls in the trace.
  const ssize_t result = FileSystemCalls::write(fd, buffer, interrupting_ ? std::min<std::size_t>(count, 3) : count);
  leave();
  return result;
}

int FaultyFileSystem::fsync(int fd) {
  if (enter(Call::fsync, path_of(fd))) return -1;
  if (interrupt_now()) return -1;
  const int result = FileSystemCalls::fsync(fd);
  leave();
  return result;
}

int FaultyFileSystem::rename(const char* from, const char* to) {
  if (enter(Call::rename, from, to)) return -1;
  const int result = FileSystemCalls::rename(from, to);
  leave();
  return result;
}

int FaultyFileSystem::unlink(const char* path) {
  if (enter(Call::unlink, path)) return -1;
  const int result = FileSystemCalls::unlink(path);
  leave();
  return result;
}

std::optional<std::string> FaultyFileSystem::realpath(const char* path) {
  if (enter(Call::realpath, path)) return std::nullopt;
  auto result = FileSystemCalls::realpath(path);
  leave();
  return result;
}

}  // namespace penwise::fakes
