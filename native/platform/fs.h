#pragma once

// File-system primitives of the local stores: every descriptor close-on-exec (a restarted program
// must not inherit a lock or a half-written file), full flushes retried when interrupted,
// exclusively created temporary files and the non-blocking exclusive lock.
//
// The system calls of the file store's read and write paths go through `FileSystemCalls`, so that
// the crash-safety of those paths can be tested by failing or stopping at each call in turn.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace penwise::platform {

class FileSystemCalls {
 public:
  virtual ~FileSystemCalls() = default;
  virtual int open(const char* path, int flags, mode_t mode);
  virtual int close(int fd);
  virtual int lstat(const char* path, struct stat* info);
  virtual int fstat(int fd, struct stat* info);
  virtual ssize_t read(int fd, void* buffer, std::size_t count);
  virtual ssize_t write(int fd, const void* buffer, std::size_t count);
  virtual int fsync(int fd);
  virtual int rename(const char* from, const char* to);
  virtual int unlink(const char* path);
  // The canonical absolute form of an existing path; none with errno set on failure.
  virtual std::optional<std::string> realpath(const char* path);
};

// The calls in use: the real ones unless `use_file_system_calls` installed others.
FileSystemCalls& file_system_calls();
// Installs `calls` (nullptr: the real ones again). Not for use while file work runs.
void use_file_system_calls(FileSystemCalls* calls);

// An owned descriptor, closed when destroyed.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes now; the close status is dropped because Linux releases the descriptor even then.
  void reset();

 private:
  int fd_ = -1;
};

// fsync of a file or directory (data and metadata), repeated while it is interrupted.
// Answers 0 or the errno value.
int full_flush(int fd);

// Opens a directory read-only for flushing its entries. Invalid on failure (errno set).
UniqueFd open_directory(const std::string& path);

struct TempFile {
  UniqueFd fd;
  std::string path;
};

// Creates the temporary file of a write to `target_name` in `directory`, exclusively, for writing,
// with permissions 0600, and holds its exclusive lock for as long as the descriptor is open. Its
// name is ".tmp", 6 random characters of [A-Za-z0-9], a dot and `target_name` (cut to fit), so that
// the next write to the same target can find it; a taken name is drawn again. None on failure.
std::optional<TempFile> create_temp_file(const std::string& directory, std::string_view target_name);

// Whether `name` is one `create_temp_file` gives for `target_name`; for any target when none, and
// then also the bare ".tmp" and 6 random characters that earlier versions gave.
bool is_temp_file_name(std::string_view name, std::optional<std::string_view> target_name);

// Whether two descriptions name the same file (device and inode).
bool same_file(const struct stat& a, const struct stat& b);

// Opens `name` in the open directory `directory_fd` without following a link, when it is a
// directory (`directory` true) or a regular file owned by this user. Invalid otherwise.
UniqueFd open_own_entry(int directory_fd, const char* name, bool directory);

// Creates `path` and its missing parents with permissions 0700; an existing directory is fine.
bool create_directories(const std::string& path);

// The exclusive advisory lock, without waiting. False when another holder has it or the call fails.
bool try_lock_exclusive(int fd);

// The user's configuration directory: $XDG_CONFIG_HOME, or ~/.config when it is unset, as GLib
// reads them once per process. None when that is not an absolute path.
std::optional<std::string> user_config_directory();

}  // namespace penwise::platform
