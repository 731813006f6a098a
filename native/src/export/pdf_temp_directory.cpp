/*
 * Owns a PDF export's scratch directory from mkdtemp() to removal, and sweeps up the ones whose
 * owner is gone. create() makes the directory, takes the lock and hands both to one object, whose
 * destructor deletes the tree while the lock is still held. The sweep asks for the same lock
 * before it deletes, so a lock it cannot get marks a directory in use.
 */
#include "export/pdf_temp_directory.h"

#include "storage/file_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include <stdlib.h>

namespace penwise {

namespace {

constexpr char kNewLockName[] = "lock.new";

// Empties the open directory `directory_fd`, descending only into real directories; true when
// everything went.
bool remove_contents(int directory_fd) {
  // A second descriptor, because closedir() closes the one its listing was given; the caller's
  // stays open and usable.
  const int own = ::openat(directory_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own < 0) return false;
  DIR* listing = ::fdopendir(own);
  if (listing == nullptr) {
    ::close(own);
    return false;
  }
  const int fd = ::dirfd(listing);
  bool emptied = true;
  while (const dirent* entry = ::readdir(listing)) {
    const char* name = entry->d_name;
    // unlinkat() without flags removes a link itself, not its target, and fails with EISDIR on a
    // directory, which is the one case worth descending into.
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 || ::unlinkat(fd, name, 0) == 0) continue;
    if (errno == EISDIR) {
      const platform::UniqueFd inner(::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (inner && remove_contents(inner.get()) && ::unlinkat(fd, name, AT_REMOVEDIR) == 0) continue;
    }
    emptied = false;
  }
  ::closedir(listing);
  return emptied;
}

}  // namespace

std::optional<std::string> system_temp_directory() {
  std::error_code error;
  auto base = std::filesystem::temp_directory_path(error);
  if (error) return std::nullopt;
  return base.string();
}

PdfTempDirectory::PdfTempDirectory(std::string path) : path_(std::move(path)) {}

PdfTempDirectory::PdfTempDirectory(PdfTempDirectory&& other) noexcept
    : path_(std::exchange(other.path_, {})), lock_(std::move(other.lock_)) {}

PdfTempDirectory::~PdfTempDirectory() {
  // A moved-from object has an empty path and must not delete what now belongs to another.
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::optional<PdfTempDirectory> PdfTempDirectory::create(const std::string& base) {
  std::string pattern = path_in(base, std::string(kPdfTempPrefix) + "XXXXXX");
  if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
  // From here the object owns the directory, so each failing return below also deletes it.
  PdfTempDirectory directory(std::move(pattern));
  const platform::UniqueFd folder(::open(directory.path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return std::nullopt;
  // Locked before it gets its name: a start never finds the lock file of a running export unlocked.
  platform::UniqueFd lock(
      ::openat(folder.get(), kNewLockName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!lock || !platform::try_lock_exclusive(lock.get()) ||
      ::renameat(folder.get(), kNewLockName, folder.get(), std::string(kPdfTempLockName).c_str()) != 0) {
    return std::nullopt;
  }
  directory.lock_ = std::move(lock);
  return directory;
}

std::string PdfTempDirectory::file() const { return path_in(path_, kPdfTempName); }

void remove_stale_pdf_directories(const std::string& base) {
  DIR* listing = ::opendir(base.c_str());
  if (listing == nullptr) return;
  const int fd = ::dirfd(listing);
  const std::string lock_name(kPdfTempLockName);
  while (const dirent* entry = ::readdir(listing)) {
    if (!std::string_view(entry->d_name).starts_with(kPdfTempPrefix)) continue;
    const platform::UniqueFd folder = platform::open_own_entry(fd, entry->d_name, true);
    if (!folder) continue;
    const platform::UniqueFd lock = platform::open_own_entry(folder.get(), lock_name.c_str(), false);
    // A directory with no lock file under its final name is skipped too, such as one whose
    // create() has got only as far as "lock.new".
    if (!lock || !platform::try_lock_exclusive(lock.get())) continue;
    if (remove_contents(folder.get())) ::unlinkat(fd, entry->d_name, AT_REMOVEDIR);
  }
  ::closedir(listing);
}

}  // namespace penwise
