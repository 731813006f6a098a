#pragma once

// The local file store: bounded reads and crash-safe replacement of whole local files. Stateless;
// callers that need mutual exclusion bring their own. Blocking: run on the blocking pool.
//
// Every write goes to a fresh temporary file in the target's directory, is flushed, renamed over
// the target and flushed again together with the directory, so the target always holds either its
// old or its new bytes. The temporary file is named after its target, so each write first removes
// what an interrupted write to the same target left. Every file it writes ends with permissions
// 0600 unless a caller asks for others.

#include "base/result.h"
#include "platform/fs.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace penwise {

inline constexpr std::string_view kFileAccessError = "Dosya okunamadı veya kaydedilemedi. Önceki kayıt korundu.";
inline constexpr std::string_view kNotRegularOrTooLarge = "Dosya normal bir dosya değil veya boyut sınırını aşıyor.";
inline constexpr std::string_view kChangedDuringRead = "Dosya okuma sırasında değişti veya sınırı aşıyor.";
inline constexpr std::string_view kChangedByAnotherProcess = "Dosya başka bir işlemde değişti; üzerine yazılmadı.";

// Answers success or the validator's own sentence for the bytes of one file.
using Validator = std::function<Result<void>(std::string_view bytes)>;

// The whole file at `path`, at most `limit` bytes; symbolic links and anything but a regular file
// are refused, and so is a file that changes while it is read.
Result<std::string> read_bounded(const std::string& path, std::uint64_t limit);

// As `read_bounded`, but a path that does not exist is absent rather than an error.
Result<std::optional<std::string>> read_optional(const std::string& path, std::uint64_t limit);

// Replaces the file at `path` with `bytes` atomically; the new file gets the permissions `mode`.
Result<void> write_atomically(const std::string& path, std::string_view bytes, mode_t mode = 0600);

// The first half of `write_atomically`: the bytes written and flushed under a temporary name beside
// the target, which is untouched until `commit_replacement`. Dropped uncommitted, the temporary
// file is removed. Lets a caller do the slow half while it still decides whether to replace.
class PendingReplacement {
 public:
  PendingReplacement(PendingReplacement&& other) noexcept;
  PendingReplacement& operator=(PendingReplacement&&) = delete;
  PendingReplacement(const PendingReplacement&) = delete;
  PendingReplacement& operator=(const PendingReplacement&) = delete;
  ~PendingReplacement();

 private:
  friend Result<PendingReplacement> prepare_replacement(const std::string& path, std::string_view bytes, mode_t mode);
  friend Result<void> commit_replacement(PendingReplacement pending);
  PendingReplacement(std::string target, std::string parent, platform::TempFile temp);
  std::string target_;
  std::string parent_;
  platform::TempFile temp_;
};

Result<PendingReplacement> prepare_replacement(const std::string& path, std::string_view bytes, mode_t mode = 0600);

// Renames the prepared file over its target and flushes both; the same guarantees and sentences as
// `write_atomically`.
Result<void> commit_replacement(PendingReplacement pending);

// Flushes an open file or directory to stable storage and closes it whatever the outcome.
std::error_code sync_file(platform::UniqueFd handle);

// `path` followed by ".previous".
std::string previous_path(std::string_view path);

// `name` inside `directory`.
std::string path_in(const std::string& directory, std::string_view name);

// Removes the temporary files that atomic writes to `target_name` (to any target when none)
// interrupted by a crash left in `directory`: regular files of this user that no write in progress
// holds. Links are never followed; a file it cannot remove stays.
void remove_stale_temp_files(const std::string& directory, std::optional<std::string_view> target_name = std::nullopt);

// Creates `directory` (0700) when missing and takes the exclusive lock on its lock file `name`
// (an empty regular 0600 file), held for as long as the descriptor is open. A path that is not a
// directory, a lock file that is not a regular file, or any other failure answers
// `access_error`; a lock another process holds answers `in_use`.
Result<platform::UniqueFd> lock_profile_file(const std::string& directory, std::string_view name,
                                             std::string_view access_error, std::string_view in_use);

// The last component of a path; none for a root or a path that ends in "..".
std::optional<std::string> file_name_of(std::string_view path);

// The part of a file name after its last dot, when that dot is not the name's first character; it
// may be empty ("notes." has the extension "").
std::optional<std::string_view> extension_of(std::string_view name);

// The path with its parent directory in canonical form (links, "." and ".." resolved; the
// directory must exist) and its last component as given.
Result<std::string> canonical_target(const std::string& path);

// The final target for a path the user chose: canonical parent directory, and the extension
// `wanted` added when missing; another extension answers `mismatch`.
Result<std::string> resolve_save_path(const std::string& path, std::string_view wanted, std::string_view mismatch);

// Success when nothing is at `path`, or a regular file is and `refuse_existing` is false.
Result<void> check_save_target(const std::string& path, bool refuse_existing);

// A validated save that keeps the replaced content in the ".previous" copy and never overwrites a
// target whose bytes changed since this save read them. Answers the path written.
Result<std::string> write_with_backup(const std::string& path, std::string_view bytes, std::string_view wanted,
                                      std::uint64_t limit, const Validator& validator, std::string_view mismatch);

}  // namespace penwise
