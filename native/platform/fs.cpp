/*
 * Provides the file operations behind saving: temporary files created under a lock, recognition of
 * their names, ownership-checked opens and directory creation. Creation, flushing and closing go
 * through a replaceable table of calls, whereas locking, directory creation and open_own_entry()
 * call the system directly. A temporary file carries its target's name after a random part, which
 * lets is_temp_file_name() match leftovers to the file they were meant for.
 */
#include "platform/fs.h"

#include "platform/crypto.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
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
  // With a null buffer realpath allocates the result, which has to be freed here after copying.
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

// Null restores the real calls. Only the pointer is kept, so a replacement must outlive its use.
void use_file_system_calls(FileSystemCalls* calls) {
  current_calls.store(calls ? calls : &real_calls, std::memory_order_release);
}

void UniqueFd::reset() {
  if (fd_ >= 0) file_system_calls().close(fd_);
  fd_ = -1;
}

// Answers 0 or the errno value of the failure; an interrupted flush is simply repeated.
int full_flush(int fd) {
  while (file_system_calls().fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

UniqueFd open_directory(const std::string& path) {
  return UniqueFd(file_system_calls().open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
}

namespace {

constexpr std::string_view kTempPrefix = ".tmp";
constexpr std::size_t kTempRandomLength = 6;

bool is_alphanumeric(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// The target's name as it ends a temporary name: cut to fit the longest file name, never inside a
// UTF-8 sequence.
std::string_view temp_name_tail(std::string_view target_name) {
  // With a NAME_MAX of 255 this leaves 255 - 4 - 6 - 1 = 244 bytes, the last 1 being the dot
  // before the tail.
  constexpr std::size_t kRoom = NAME_MAX - kTempPrefix.size() - kTempRandomLength - 1;
  if (target_name.size() <= kRoom) return target_name;
  // `end` is the first byte cut off. If it continues a UTF-8 sequence, the cut moves back to that
  // sequence's start: a two-byte character at 243 and 244 is dropped whole, leaving 243 bytes.
  std::size_t end = kRoom;
  while (end > 0 && (static_cast<unsigned char>(target_name[end]) & 0xC0) == 0x80) --end;
  return target_name.substr(0, end);
}

}  // namespace

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Returns the file open, locked and still reachable under its name, or none after an error or 64
// failed attempts. The lock belongs to the open descriptor, so it lasts only while the returned
// one stays open.
std::optional<TempFile> create_temp_file(const std::string& directory, std::string_view target_name) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static constexpr unsigned kAlphabetSize = sizeof(kAlphabet) - 1;
  auto& fs = file_system_calls();
  const std::string stem = (directory.ends_with('/') ? directory : directory + "/") + std::string(kTempPrefix);
  const std::string tail = "." + std::string(temp_name_tail(target_name));
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    std::string path = stem;
    std::string pool;
    try {
      while (path.size() < stem.size() + kTempRandomLength) {
        if (pool.empty()) pool = random_bytes(16);
        // With 62 letters, 256 / 62 = 4 whole multiples, so bytes 0 to 247 are used and 248 to 255
        // are drawn again.
        const auto byte = static_cast<unsigned char>(pool.back());
        pool.pop_back();
        // Bytes past the last whole multiple of the alphabet would favour its first letters.
        if (byte < (256 / kAlphabetSize) * kAlphabetSize) path += kAlphabet[byte % kAlphabetSize];
      }
    } catch (const std::exception&) {
      return std::nullopt;
    }
    path += tail;
    // O_EXCL makes the creation fail if the name exists in any form, even as a symbolic link, so
    // nothing already there is opened or truncated.
    UniqueFd fd(fs.open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
      if (errno != EEXIST) return std::nullopt;
      continue;
    }
    // A save that clears this target's leftovers took the lock first, in the moment after the
    // creation, and removes or has removed the file: another name is drawn.
    if (!try_lock_exclusive(fd.get())) continue;
    // Holding the lock does not prove that the name still leads to this file, as it may have been
    // removed between creation and locking. Comparing the descriptor with the path settles it, and
    // a mismatch draws a new name.
    struct stat opened {};
    struct stat named {};
    if (fs.fstat(fd.get(), &opened) == 0 && fs.lstat(path.c_str(), &named) == 0) {
      if (same_file(opened, named)) return TempFile{std::move(fd), std::move(path)};
      continue;
    }
    // The name has vanished, which is the same lost race and not an error.
    if (errno == ENOENT) continue;
    fs.unlink(path.c_str());
    return std::nullopt;
  }
  return std::nullopt;
}

// For the target "notes.json", ".tmpAb12Cd.notes.json" matches. Without a target, any non-empty
// tail after the dot is accepted, and so is a bare ".tmpAb12Cd". Long targets are cut as at
// creation, so two that share the kept part match the same names.
bool is_temp_file_name(std::string_view name, std::optional<std::string_view> target_name) {
  if (!name.starts_with(kTempPrefix) || name.size() < kTempPrefix.size() + kTempRandomLength) return false;
  const std::string_view random = name.substr(kTempPrefix.size(), kTempRandomLength);
  if (!std::all_of(random.begin(), random.end(), is_alphanumeric)) return false;
  const std::string_view rest = name.substr(kTempPrefix.size() + kTempRandomLength);
  if (!target_name) return rest.empty() || (rest.size() > 1 && rest.front() == '.');
  return rest.size() > 1 && rest.front() == '.' && rest.substr(1) == temp_name_tail(*target_name);
}

// Yields an empty descriptor unless the entry belongs to the effective user and is of the
// requested kind, a directory or a regular file; symbolic links are refused.
UniqueFd open_own_entry(int directory_fd, const char* name, bool directory) {
  const auto wanted = [directory](const struct stat& info) {
    return info.st_uid == ::geteuid() && (directory ? S_ISDIR(info.st_mode) : S_ISREG(info.st_mode));
  };
  // Looked at before the open, which must not wake a device; judged again on what was opened.
  struct stat info {};
  if (::fstatat(directory_fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !wanted(info)) return {};
  // The entry may be replaced between the look and the open; O_NONBLOCK then keeps a FIFO from
  // blocking the call, and O_NOCTTY keeps a terminal from becoming the controlling one.
  const int kind = directory ? O_RDONLY | O_DIRECTORY : O_RDONLY | O_NONBLOCK | O_NOCTTY;
  UniqueFd fd(::openat(directory_fd, name, kind | O_NOFOLLOW | O_CLOEXEC));
  if (!fd || ::fstat(fd.get(), &info) != 0 || !wanted(info)) return {};
  return fd;
}

bool create_directories(const std::string& path) {
  if (path.empty()) return false;
  std::size_t end = 0;
  while (end != std::string::npos) {
    // Searching from end + 1 skips a leading slash, so "/a/b" tries "/a" and then "/a/b". Prefixes
    // ending in a slash, as doubled or trailing slashes produce, are passed over.
    end = path.find('/', end + 1);
    const std::string prefix = path.substr(0, end);
    if (prefix.empty() || prefix.ends_with('/')) continue;
    if (::mkdir(prefix.c_str(), 0700) == 0) continue;
    struct stat info {};
    // An existing entry is fine if it is a directory; stat follows links, so a link to a directory
    // counts too. Directories made before a failure stay in place.
    if (errno != EEXIST || ::stat(prefix.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  }
  return true;
}

// Never waits: false means that another open of the file holds a conflicting lock, or that the
// call failed.
bool try_lock_exclusive(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

std::optional<std::string> user_config_directory() {
  const char* config = g_get_user_config_dir();
  // A relative path would depend on the working directory, so it counts as none.
  if (config == nullptr || *config != '/') return std::nullopt;
  return std::string(config);
}

}  // namespace penwise::platform
