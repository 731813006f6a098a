#pragma once

// The back end's state for the user's local files: the workspace store with its one-file-operation
// gate and the close request, and `Backend`, the shared handles of the document commands and of
// the close protocol.

#include "base/guarded.h"
#include "base/result.h"
#include "base/runtime.h"
#include "platform/crypto.h"
#include "platform/fs.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace penwise {

inline constexpr std::string_view kProfileInUse = "Bu profil başka bir süreçte zaten açık. Önce o pencereyi kapat.";
inline constexpr std::string_view kFileOperationBusy = "Dosya işlemi veya kapanış hâlen sürüyor.";
inline constexpr std::string_view kFileOperationCanceled = "Dosya işlemi iptal edildi; asıl dosya korundu.";
inline constexpr std::string_view kLocalFileJobFailed = "Yerel dosya işlemi tamamlanamadı.";
inline constexpr std::string_view kLocalStoreUnavailable = "Yerel kayıt hizmeti kullanılamıyor.";
inline constexpr std::string_view kWorkspaceStopped =
    "Yerel kayıt okunamadı veya değişti. Mevcut dosyalar korundu; otomatik kayıt durduruldu.";
inline constexpr std::string_view kNotUtf8Text = "Dosyanın UTF-8 metni okunamadı; asıl dosya korundu.";
inline constexpr std::string_view kInvalidContentsArgument = "Komutun contents değeri eksik veya metin değil.";

// Close epochs are handed to the page as JSON numbers, which hold integers exactly up to 2^53 - 1.
inline constexpr std::uint64_t kMaxGeneration = (std::uint64_t{1} << 53) - 1;
inline constexpr std::size_t kMaxBoundDocuments = 100;
inline constexpr std::size_t kMaxPendingTokens = 128;

// A native document file: its canonical path and the SHA-256 of the bytes last read or written there.
struct FileBinding {
  std::string path;
  platform::Sha256 digest{};
};

struct CloseRequest {
  bool pending = false;
  std::uint64_t epoch = 0;
  // When the page last said that its close is still working; none before it first says so.
  std::optional<std::chrono::steady_clock::time_point> progress;
};

struct WorkspaceStore {
  CloseRequest close_request;
  std::string workspace_path;
  // Held open and locked for the life of the process; never read or written.
  platform::UniqueFd lock_file;
  std::map<std::string, FileBinding> bound;    // document id -> file
  std::map<std::string, FileBinding> pending;  // open token -> file not yet bound
  // Stamp of file operations and source of close epochs; only a close request raises it.
  std::uint64_t generation = 0;
  bool operation_active = false;
  bool closing = false;
  bool loaded = false;
  bool blocked = false;
  bool digest_valid = false;
  platform::Sha256 digest{};
  // Digests of workspace texts that passed `validate_workspace` in this process, newest last. The
  // check depends on the bytes alone, so files read with one of these digests pass again without being
  // parsed: the current file always hashes to `digest` and the ".previous" copy usually to the one
  // before it, which spares two of the three 32 MB validations of every store.
  std::vector<platform::Sha256> validated;
};

using SharedWorkspaceStore = base::Guarded<WorkspaceStore>;

// How long a close attempt may take: until the deadline ends an attempt the page never answered
// (counted anew from each progress report of the page, but never beyond the ceiling from the
// start), and how long and how often `close_ready` looks for AI work to settle.
struct CloseTimings {
  std::chrono::steady_clock::duration deadline = std::chrono::seconds(20);
  std::chrono::steady_clock::duration ceiling = std::chrono::seconds(120);
  std::chrono::steady_clock::duration ready_wait = std::chrono::seconds(12);
  std::chrono::steady_clock::duration ready_poll = std::chrono::milliseconds(25);
};

// Each shared member is shared on its own, so a task can keep just the one it needs alive.
struct Backend {
  std::shared_ptr<SharedWorkspaceStore> store;
  std::shared_ptr<std::atomic<bool>> close_allowed;
  std::shared_ptr<std::atomic<std::uint64_t>> pending_workspace_writes;
  CloseTimings close_timings;
};

// Creates the profile directory (0700) and takes "workspace.lock" in it, which keeps a second copy
// of the program off this profile until the process ends.
Result<WorkspaceStore> open_workspace_store(const std::string& profile_directory);

// The shared state around an opened store: closing not yet allowed, no workspace write in flight.
Backend new_backend(WorkspaceStore store, CloseTimings close_timings = {});

// Once a close was confirmed, the window and the program may go without asking the page again.
bool is_close_allowed(const Backend& backend);
void allow_close(const Backend& backend);

// The one running file operation. Ends the operation when destroyed: drop it without holding the
// store's lock.
class FileOperation {
 public:
  // Only `begin_file_operation` makes one.
  class Key {
    Key() = default;
    friend base::Task<Result<FileOperation>> begin_file_operation(base::Runtime& runtime, Backend backend);
  };

  FileOperation(Key, Backend backend, std::uint64_t id) : backend_(std::move(backend)), id_(id) {}
  FileOperation(FileOperation&& other) noexcept = default;
  FileOperation& operator=(FileOperation&&) = delete;
  FileOperation(const FileOperation&) = delete;
  FileOperation& operator=(const FileOperation&) = delete;
  ~FileOperation();

  // The generation at the start; the operation stays current only while it is unchanged.
  std::uint64_t id() const { return id_; }
  const Backend& backend() const { return backend_; }

 private:
  Backend backend_;
  std::uint64_t id_;
};

// Starts the one file operation on the blocking pool, or answers why none may start now.
base::Task<Result<FileOperation>> begin_file_operation(base::Runtime& runtime, Backend backend);

// Ends the file operation; a broken store is left as it is.
void end_file_operation(SharedWorkspaceStore& store);

// True while the operation `id` may still act: it runs, no close request has raised the generation
// since it began, and no close was confirmed. For steps that already hold the lock.
bool is_current_operation(const WorkspaceStore& store, std::uint64_t id);

// Blocking: the same test under the store's lock.
Result<void> check_file_operation(SharedWorkspaceStore& store, std::uint64_t id);

// Blocking steps on a locked store. The text of "workspace.json" exactly as read, or none when the
// file does not exist; every failure blocks the store.
Result<std::optional<std::string>> load_workspace_file(WorkspaceStore& store);

// Replaces "workspace.json" with `contents` byte for byte, keeping the replaced bytes in
// "workspace.json.previous", and only while the file still holds what this process last read or
// wrote. Every failure after the new contents were found valid blocks the store.
Result<void> store_workspace_file(WorkspaceStore& store, std::string_view contents);

// The workspace commands, after the window guard. Each answers its JSON reply or its sentence.
// `load_workspace`: the text of "workspace.json", or null when there is none.
base::Task<Result<boost::json::value>> load_workspace(base::Runtime& runtime, Backend backend);
// `store_workspace` {contents}: null. Counted in `pending_workspace_writes` while its step runs.
base::Task<Result<boost::json::value>> store_workspace(base::Runtime& runtime, Backend backend,
                                                        boost::json::object arguments);
// `block_workspace`: null; no later load or store of this process touches the files.
base::Task<Result<boost::json::value>> block_workspace(base::Runtime& runtime, Backend backend);

}  // namespace penwise
