#include "platform/fs.h"

#include "platform/crypto.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <exception>

namespace penwise::platform {

int FileSystemCalls::open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int FileSystemCalls::close(int fd) { return ::close(fd); }
int FileSystemCalls::lstat(const char* path, struct stat* info) { return ::lstat(path, info); }
int FileSystemCalls::fstat(int fd, struct stat* info) { return ::fstat(fd, info); }
ssize_t FileSystemCalls::read(int fd, void* buffer, std::size_t count) { return ::read(fd, buffer, count); }
ssize_t FileSystemCalls::write(int fd, const void* buffer, std::size_t count) {
  return ::write(fd, buffer, count);
}
int FileSystemCalls::fsync(int fd) { return ::fsync(fd); }
int FileSystemCalls::rename(const char* from, const char* to) { return ::rename(from, to); }
int FileSystemCalls::unlink(const char* path) { return ::unlink(path); }

std::optional<std::string> FileSystemCalls::realpath(const char* path) {
  char* resolved = ::realpath(path, nullptr);
  if (!resolved) return std::nullopt;
  std::string out(resolved);
  std::free(resolved);
  return out;
}

namespace {

FileSystemCalls real_calls;
std::atomic<FileSystemCalls*> current_calls{&real_calls};

constexpr int kTempNameAttempts = 64;

}  // namespace

FileSystemCalls& file_system_calls() { return *current_calls.load(std::memory_order_acquire); }

void use_file_system_calls(FileSystemCalls* calls) {
  current_calls.store(calls ? calls : &real_calls, std::memory_order_release);
}

void UniqueFd::reset() {
  if (fd_ >= 0) file_system_calls().close(fd_);
  fd_ = -1;
}

int full_flush(int fd) {
  while (file_system_calls().fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

UniqueFd open_directory(const std::string& path) {
  return UniqueFd(file_system_calls().open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
}

std::optional<TempFile> create_temp_file(const std::string& directory) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static constexpr unsigned kAlphabetSize = sizeof(kAlphabet) - 1;
  const std::string stem = directory.ends_with('/') ? directory + ".tmp" : directory + "/.tmp";
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    std::string path = stem;
    std::string pool;
    try {
      while (path.size() < stem.size() + 6) {
        if (pool.empty()) pool = random_bytes(16);
        const auto byte = static_cast<unsigned char>(pool.back());
        pool.pop_back();
        // Bytes past the last whole multiple of the alphabet would favour its first letters.
        if (byte < (256 / kAlphabetSize) * kAlphabetSize) path += kAlphabet[byte % kAlphabetSize];
      }
    } catch (const std::exception&) {
      return std::nullopt;
    }
    const int fd = file_system_calls().open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return TempFile{UniqueFd(fd), std::move(path)};
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

bool create_directories(const std::string& path) {
  if (path.empty()) return false;
  std::size_t end = 0;
  while (end != std::string::npos) {
    end = path.find('/', end + 1);
    const std::string prefix = path.substr(0, end);
    if (prefix.empty() || prefix.ends_with('/')) continue;
    if (::mkdir(prefix.c_str(), 0700) == 0) continue;
    struct stat info {};
    if (errno != EEXIST || ::stat(prefix.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  }
  return true;
}

bool try_lock_exclusive(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

std::optional<std::string> user_config_directory() {
  const char* config = g_get_user_config_dir();
  if (config == nullptr || *config != '/') return std::nullopt;
  return std::string(config);
}

}  // namespace penwise::platform
