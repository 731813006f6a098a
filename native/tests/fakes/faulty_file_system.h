#pragma once

// File-system calls for crash-safety tests: the real calls, recorded one by one, with the power to
// fail the n-th call, to end the process right after it (a crash at that point), to interrupt and
// shorten calls the way signals and full pipes do, and to let the test act just before a call (the
// other program that changes a file at the worst moment). Installed for its own lifetime.

#include "platform/fs.h"

#include <cerrno>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace penwise::fakes {

class FaultyFileSystem final : public platform::FileSystemCalls {
 public:
  enum class Call { open, close, lstat, fstat, read, write, fsync, rename, unlink, realpath };

  struct Event {
    Call call;
    std::string path;  // for descriptor calls, the path the descriptor was opened with
    std::string other;  // rename: the destination
  };

  // The exit status of a process ended by `crash_after`.
  static constexpr int kCrashStatus = 86;

  FaultyFileSystem();
  ~FaultyFileSystem() override;
  FaultyFileSystem(const FaultyFileSystem&) = delete;
  FaultyFileSystem& operator=(const FaultyFileSystem&) = delete;

  // The n-th call (counting from 1) fails with `error` and does nothing.
  void fail_at(std::size_t n, int error = EIO);
  // The process ends with `kCrashStatus` right after the n-th call was made; nothing else runs.
  void crash_after(std::size_t n);
  // Each read, write and fsync is first interrupted once, and writes take at most 3 bytes.
  void interrupt_and_shorten();
  // Runs before every call is made.
  void before_each(std::function<void(const Event&)> hook);

  const std::vector<Event>& trace() const { return trace_; }
  std::size_t bytes_read() const { return bytes_read_; }

  int open(const char* path, int flags, mode_t mode) override;
  int close(int fd) override;
  int lstat(const char* path, struct stat* info) override;
  int fstat(int fd, struct stat* info) override;
  ssize_t read(int fd, void* buffer, std::size_t count) override;
  ssize_t write(int fd, const void* buffer, std::size_t count) override;
  int fsync(int fd) override;
  int rename(const char* from, const char* to) override;
  int unlink(const char* path) override;
  std::optional<std::string> realpath(const char* path) override;

 private:
  // Records the call; true when it is to fail (errno set).
  bool enter(Call call, std::string path, std::string other = {});
  // Ends the process when the call just made was the crash point.
  void leave();
  bool interrupt_now();
  std::string path_of(int fd) const;

  std::vector<Event> trace_;
  std::vector<std::pair<int, std::string>> open_paths_;
  std::function<void(const Event&)> hook_;
  std::size_t fail_at_ = 0;
  int fail_error_ = 0;
  std::size_t crash_after_ = 0;
  bool interrupting_ = false;
  bool interrupted_last_ = false;
  std::size_t bytes_read_ = 0;
};

}  // namespace penwise::fakes
