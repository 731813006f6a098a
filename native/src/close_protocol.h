#pragma once

// The numbered close handshake with the page: nothing closes while the page may hold unsaved
// work, a file operation may still write, or an AI or settings operation may still run.

#include "shell/result.h"
#include "shell/runtime.h"
#include "src/commands.h"

#include <atomic>
#include <cstdint>
#include <string_view>

namespace penwise {

inline constexpr std::string_view kCloseUnderway = "Pencere kapanıyor.";
inline constexpr std::string_view kFileOperationRunning = "Dosya işlemi tamamlanmadığı için pencere kapatılmadı.";
inline constexpr std::string_view kStaleCloseConfirmation = "Eski veya geçersiz kapanış onayı.";

struct OpenedClose {
  bool opened = false;
  std::uint64_t epoch = 0;
};

// The four steps on the workspace store's close fields. The plain forms take the locked store;
// the awaitable forms lock it on the blocking pool and answer "Yerel kayıt hizmeti
// kullanılamıyor." for a broken store and "Yerel dosya işlemi tamamlanamadı." when the job fails.
OpenedClose register_close_request(WorkspaceStore& store);
bool clear_close_request(WorkspaceStore& store, std::uint64_t epoch);
Result<bool> confirm_close(WorkspaceStore& store, const std::atomic<std::uint64_t>& pending_workspace_writes,
                           std::uint64_t epoch);
bool abort_close(WorkspaceStore& store, std::uint64_t epoch);

shell::Task<Result<OpenedClose>> register_close_request(shell::Runtime& runtime, Backend backend);
shell::Task<Result<bool>> clear_close_request(shell::Runtime& runtime, Backend backend, std::uint64_t epoch);
shell::Task<Result<bool>> confirm_close(shell::Runtime& runtime, Backend backend, std::uint64_t epoch);
shell::Task<Result<bool>> abort_close(shell::Runtime& runtime, Backend backend, std::uint64_t epoch);

}  // namespace penwise
