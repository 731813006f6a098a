/*
 * Reads whole files under a size limit and replaces them through temporary files. Paths are
 * checked first, then opened, and checked again on the descriptor, because the name can change
 * hands in between. write_atomically is prepare_replacement followed by commit_replacement, with a
 * PendingReplacement carrying the temporary file from one to the other. write_with_backup builds
 * on the rest: it resolves the target, reads it with read_optional, writes the copy and then the
 * target, and compares the target's bytes once more between the two writes.
 */
#include "storage/file_store.h"

#include "platform/text.h"
#include "platform/utf16.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <vector>

namespace penwise {

namespace {

using platform::file_system_calls;
using platform::UniqueFd;

constexpr std::size_t kGrowthStep = 1 << 16;

// A path holding a NUL byte would name a different, shorter path in every system call.
bool usable(std::string_view path) { return !path.empty() && path.find('\0') == std::string_view::npos; }

// The components of a path; empty and "." components say nothing and are dropped.
std::vector<std::string_view> components(std::string_view path) {
  // "/a//b/." gives "a" and "b". A ".." is kept, since dropping it would name another directory.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    // After the last slash find answers npos; clamped to the size, it moves start one past the end
    // and so ends the loop.
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

// The directory that holds the last component; none for a root or a lone relative name.
std::optional<std::string> parent_of(std::string_view path) {
  const auto parts = components(path);
  if (parts.empty()) return std::nullopt;
  // "/a/b" gives "/a", "/a" gives "/" and "a/b" gives "a"; a lone "a" leaves the text empty and
  // has no parent.
  std::string parent = path.starts_with('/') ? "/" : "";
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (!parent.empty() && !parent.ends_with('/')) parent += '/';
    parent += parts[i];
  }
  if (parent.empty()) return std::nullopt;
  return parent;
}

std::uint64_t size_of(const struct stat& info) { return static_cast<std::uint64_t>(info.st_size); }

// Nanoseconds count too, so a rewrite within the same second can still be noticed.
bool same_modification_time(const struct stat& a, const struct stat& b) {
  return a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// One write may take only part of the bytes: if 4 of 10 are taken, the next round offers the other
// 6. A result of zero counts as failure, since retrying it could loop forever.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = file_system_calls().write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

Result<std::string> read_bounded(const std::string& path, std::uint64_t limit) {
  auto& fs = file_system_calls();
  if (!usable(path)) return fail(kFileAccessError);
  struct stat info {};
  // lstat looks at the link itself rather than at what it points to, which is what lets the next
  // line refuse it.
  if (fs.lstat(path.c_str(), &info) != 0) return fail(kFileAccessError);
  if (S_ISLNK(info.st_mode)) return fail(kFileAccessError);
  if (!S_ISREG(info.st_mode) || size_of(info) > limit) return fail(kNotRegularOrTooLarge);

  // The path may have been swapped since the look above: never follow a link, never wait on a
  // FIFO, and judge the kind from the open descriptor.
  UniqueFd fd(fs.open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0));
  if (!fd) return fail(kFileAccessError);
  struct stat first {};
  if (fs.fstat(fd.get(), &first) != 0) return fail(kFileAccessError);
  if (!S_ISREG(first.st_mode) || size_of(first) > limit) return fail(kNotRegularOrTooLarge);

  // One byte beyond the limit is enough to know the file grew past it.
  const std::uint64_t cap = limit == std::numeric_limits<std::uint64_t>::max() ? limit : limit + 1;
  // The extra byte lets an unchanged file reach its end without growing the buffer.
  std::string buffer(static_cast<std::size_t>(std::min(size_of(first) + 1, cap)), '\0');
  // A 10-byte file under a limit of 100 has an 11-byte buffer here: once 10 bytes are in, a
  // further read answers 0 and the loop ends with total at 10.
  std::size_t total = 0;
  while (total < cap) {
    // The read below must have room: asked for zero bytes it would answer 0, which looks like the
    // end of the file.
    if (total == buffer.size()) {
      // The buffer at least doubles, and grows by no less than 65536 bytes unless the cap cuts it
      // short: 100000 becomes 200000, while 11 becomes 65547.
      buffer.resize(static_cast<std::size_t>(std::min<std::uint64_t>(cap, buffer.size() + std::max(buffer.size(), kGrowthStep))));
    }
    const ssize_t got = fs.read(fd.get(), buffer.data() + total, buffer.size() - total);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(kFileAccessError);
    if (got == 0) break;
    total += static_cast<std::size_t>(got);
  }
  buffer.resize(total);

  struct stat second {};
  if (fs.fstat(fd.get(), &second) != 0) return fail(kFileAccessError);
  // Both looks and the count of bytes read must agree, so growth or truncation during the read is
  // caught. A rewrite of the same size is left to the time comparison below.
  if (size_of(first) != size_of(second) || total != size_of(second) || total > limit) return fail(kChangedDuringRead);
  if (!same_modification_time(first, second)) return fail(kChangedDuringRead);
  return buffer;
}

Result<std::optional<std::string>> read_optional(const std::string& path, std::uint64_t limit) {
  if (!usable(path)) return fail(kFileAccessError);
  struct stat info {};
  // Only ENOENT means absent. A file that vanishes after this look fails inside read_bounded and
  // is reported as an error, not as absent.
  if (file_system_calls().lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return fail(kFileAccessError);
  }
  auto bytes = read_bounded(path, limit);
  if (!bytes) return bytes.failure();
  return std::optional<std::string>(std::move(bytes).value());
}

std::error_code sync_file(UniqueFd handle) {
  // An empty handle becomes an error, so commit_replacement can pass on the result of opening a
  // directory without checking it first.
  if (!handle) return std::error_code(EBADF, std::system_category());
  const int error = platform::full_flush(handle.get());
  handle.reset();
  return std::error_code(error, std::system_category());
}

PendingReplacement::PendingReplacement(std::string target, std::string parent, platform::TempFile temp)
    : target_(std::move(target)), parent_(std::move(parent)), temp_(std::move(temp)) {}

PendingReplacement::PendingReplacement(PendingReplacement&& other) noexcept
    : target_(std::move(other.target_)), parent_(std::move(other.parent_)), temp_(std::move(other.temp_)) {
  // A moved-from string may keep its text; without this the destructor of the old object would
  // unlink the file the new one now owns.
  other.temp_.path.clear();
}

PendingReplacement::~PendingReplacement() {
  // An empty path means there is nothing to remove: the file was committed or handed to another
  // object.
  if (!temp_.path.empty()) file_system_calls().unlink(temp_.path.c_str());
}

Result<PendingReplacement> prepare_replacement(const std::string& path, std::string_view bytes, mode_t mode) {
  if (!usable(path)) return fail(kFileAccessError);
  auto parent = parent_of(path);
  const auto name = file_name_of(path);
  if (!parent || !name) return fail(kFileAccessError);
  // Runs before this write creates its own temporary file, so only leftovers of earlier writes are
  // considered.
  remove_stale_temp_files(*parent, *name);
  auto temp = platform::create_temp_file(*parent, *name);
  if (!temp) return fail(kFileAccessError);
  // From here the temporary file has an owner: each failing return below destroys pending, which
  // unlinks it.
  PendingReplacement pending(path, std::move(*parent), std::move(*temp));
  const int fd = pending.temp_.fd.get();
  // The flush comes last so that it covers both the bytes and the changed permissions.
  if (!write_all(fd, bytes) || (mode != 0600 && ::fchmod(fd, mode) != 0) || platform::full_flush(fd) != 0) {
    return fail(kFileAccessError);
  }
  return pending;
}

Result<void> commit_replacement(PendingReplacement pending) {
  // If the rename fails the target is untouched, and pending removes the temporary file as it goes
  // out of scope.
  if (file_system_calls().rename(pending.temp_.path.c_str(), pending.target_.c_str()) != 0) {
    return fail(kFileAccessError);
  }
  // The temporary name no longer belongs to this write, so the destructor must not unlink it.
  pending.temp_.path.clear();
  // From here the target holds the new bytes; a failure still reports that they may not last.
  if (platform::full_flush(pending.temp_.fd.get()) != 0) return fail(kFileAccessError);
  // The rename is a change to the directory, so the directory needs its own flush to make the new
  // name last. A non-zero error code counts as true here.
  if (sync_file(platform::open_directory(pending.parent_))) return fail(kFileAccessError);
  pending.temp_.fd.reset();
  return {};
}

Result<void> write_atomically(const std::string& path, std::string_view bytes, mode_t mode) {
  auto pending = prepare_replacement(path, bytes, mode);
  if (!pending) return pending.failure();
  return commit_replacement(std::move(*pending));
}

std::string previous_path(std::string_view path) { return std::string(path) + ".previous"; }

std::string path_in(const std::string& directory, std::string_view name) {
  return directory.ends_with('/') ? directory + std::string(name) : directory + "/" + std::string(name);
}

Result<platform::UniqueFd> lock_profile_file(const std::string& directory, std::string_view name,
                                             std::string_view access_error, std::string_view in_use) {
  auto& fs = platform::file_system_calls();
  // The NUL check must come before c_str() is used, which would cut the path short.
  if (directory.empty() || directory.find('\0') != std::string::npos || !platform::create_directories(directory)) {
    return fail(access_error);
  }
  struct stat info {};
  if (fs.lstat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return fail(access_error);

  const std::string lock_path = path_in(directory, name);
  if (fs.lstat(lock_path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return fail(access_error);
  // Whatever was swapped in since the look above, a link is not followed, a FIFO does not block
  // and only a regular file is taken.
  platform::UniqueFd lock_file(
      fs.open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!lock_file || fs.fstat(lock_file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return fail(access_error);
  // Tried only once the descriptor is known to be a regular file, so in_use is never the answer
  // for another kind of file.
  if (!platform::try_lock_exclusive(lock_file.get())) return fail(in_use);
  return lock_file;
}

std::optional<std::string> file_name_of(std::string_view path) {
  const auto parts = components(path);
  if (parts.empty() || parts.back() == "..") return std::nullopt;
  return std::string(parts.back());
}

std::optional<std::string_view> extension_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // "a.tar.gz" gives "gz", while ".profile" has no extension.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

Result<std::string> canonical_target(const std::string& path) {
  if (!usable(path)) return fail(kFileAccessError);
  const auto parent = parent_of(path);
  if (!parent) return fail(kFileAccessError);
  // Only the parent is resolved, because the file itself need not exist yet. If the last component
  // is a link it stays one, for later checks to judge.
  const auto canonical = file_system_calls().realpath(parent->c_str());
  if (!canonical) return fail(kFileAccessError);
  const auto name = file_name_of(path);
  if (!name) return fail(kFileAccessError);
  return canonical->ends_with('/') ? *canonical + *name : *canonical + "/" + *name;
}

// With "txt" wanted, "notes" becomes "notes.txt", "notes.TXT" stays as given, and "notes.md" and
// "notes." answer mismatch. An extension that is not valid UTF-8 is replaced by the wanted one.
Result<std::string> resolve_save_path(const std::string& path, std::string_view wanted, std::string_view mismatch) {
  auto target = canonical_target(path);
  if (!target) return target;
  // The name is present here: canonical_target succeeds only for a path that has one.
  const std::string name = *file_name_of(*target);
  const auto extension = extension_of(name);
  if (!extension) return *target + "." + std::string(wanted);
  if (!platform::is_valid_utf8(*extension)) return target->substr(0, target->size() - extension->size()) + std::string(wanted);
  if (platform::ascii_lower(*extension) == platform::ascii_lower(wanted)) return target;
  return fail(mismatch);
}

Result<void> check_save_target(const std::string& path, bool refuse_existing) {
  if (!usable(path)) return fail(kFileAccessError);
  struct stat info {};
  // A link counts as something present even when it points nowhere, and the check for a regular
  // file then refuses it.
  if (file_system_calls().lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return {};
    return fail(kFileAccessError);
  }
  if (refuse_existing || !S_ISREG(info.st_mode)) return fail(kFileAccessError);
  return {};
}

Result<std::string> write_with_backup(const std::string& path, std::string_view bytes, std::string_view wanted,
                                      std::uint64_t limit, const Validator& validator, std::string_view mismatch) {
  // The new bytes are judged before the disk is touched, so a refused save changes nothing.
  if (auto valid = validator(bytes); !valid) return valid.failure();
  auto target = resolve_save_path(path, wanted, mismatch);
  if (!target) return target.failure();
  auto current = read_optional(*target, limit);
  if (!current) return current.failure();
  if (*current) {
    // Content the validator refuses is not replaced: the save stops with the validator's own
    // sentence and leaves the file as it is.
    if (auto valid = validator(**current); !valid) return valid.failure();
  }
  const std::string copy = previous_path(*target);
  auto previous = read_optional(copy, limit);
  if (!previous) return previous.failure();
  if (*previous) {
    // The older copy is held to the same rule, since the write below would replace it.
    if (auto valid = validator(**previous); !valid) return valid.failure();
  }
  // The copy is written before the target, so the old content is on disk twice before it is
  // replaced. With no current target an existing copy stays as it was.
  if (*current && !write_atomically(copy, **current)) return fail(kFileAccessError);
  // Whole bytes, not a digest or a timestamp: a same-size rewrite within one clock tick counts too.
  auto again = read_optional(*target, limit);
  if (!again) return again.failure();
  // The optionals are compared whole, so a target that appeared or disappeared counts as changed
  // too. By now the copy already holds the content read first.
  if (*current != *again) return fail(kChangedByAnotherProcess);
  if (!write_atomically(*target, bytes)) return fail(kFileAccessError);
  return target;
}

void remove_stale_temp_files(const std::string& directory, std::optional<std::string_view> target_name) {
  DIR* listing = ::opendir(directory.c_str());
  // Cleanup is best effort: a directory that cannot be listed ends it without an error, and
  // prepare_replacement carries on.
  if (listing == nullptr) return;
  // Entries are looked up relative to this descriptor, so they stay in the listed directory even
  // if its path is renamed. It belongs to the listing and is closed with it.
  const int fd = ::dirfd(listing);
  while (const dirent* entry = ::readdir(listing)) {
    if (!platform::is_temp_file_name(entry->d_name, target_name)) continue;
    // A write in progress holds the lock on its temporary file; the name must still be the file
    // locked here when it is removed.
    const UniqueFd file = platform::open_own_entry(fd, entry->d_name, false);
    struct stat locked {};
    struct stat named {};
    if (!file || !platform::try_lock_exclusive(file.get()) || ::fstat(file.get(), &locked) != 0 ||
        ::fstatat(fd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !platform::same_file(locked, named)) {
      continue;
    }
    ::unlinkat(fd, entry->d_name, 0);
  }
  ::closedir(listing);
}

}  // namespace penwise
