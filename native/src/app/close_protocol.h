#pragma once

// The numbered close handshake with the page: nothing closes while the page may hold unsaved
// work, a file operation may still write, or an AI or settings operation may still run.

#include "base/result.h"
#include "base/runtime.h"
#include "documents/workspace_store.h"
#include "shell/app.h"
#include "updates/updates.h"

#include <boost/json/value.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace penwise {

inline constexpr std::string_view kCloseUnderway = "Pencere kapanıyor.";
inline constexpr std::string_view kFileOperationRunning = "Dosya işlemi tamamlanmadığı için pencere kapatılmadı.";
inline constexpr std::string_view kStaleCloseConfirmation = "Eski veya geçersiz kapanış onayı.";
inline constexpr std::string_view kCloseRequestGone = "Kapanış isteği artık geçerli değil.";
inline constexpr std::string_view kAiStillRunning = "AI isteği veya ayar kaydı henüz bitmediği için pencere kapatılmadı.";
inline constexpr std::string_view kUpdateNotInstalled = "Güncelleme kurulamadı.";

inline constexpr std::string_view kBeforeCloseEvent = "penwise:before-close";
inline constexpr std::string_view kCloseAbortedEvent = "penwise:close-aborted";

// The key the page takes for the close's input mark: a character of the last private use plane,
// which no keyboard sends, one for each epoch in turn, so that neither a key the writer presses nor
// the late mark of another close can end the page's wait.
char32_t input_mark_of(std::uint64_t epoch);
// The payload of "penwise:before-close": the epoch, and the input mark sent behind the keys typed
// before the close, or null where none could be sent.
boost::json::value before_close_notice(std::uint64_t epoch, bool marked);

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

// The page's word that the close of `epoch` is still at work; false when that attempt is not
// waiting for the page (ended, confirmed or never opened).
bool note_close_progress(WorkspaceStore& store, std::uint64_t epoch, std::chrono::steady_clock::time_point now);

// The deadline of the attempt `epoch` opened at `opened`: it falls one deadline after the opening
// or after the page's last progress report, whichever is later, but a report moves it no further
// than the ceiling from the opening. Once it has fallen, the request is cleared as `close_failed`
// would; before that, `due` says when to look again.
struct DeadlineCheck {
  bool cleared = false;
  std::optional<std::chrono::steady_clock::time_point> due;
};
DeadlineCheck pass_close_deadline(WorkspaceStore& store, std::uint64_t epoch, std::chrono::steady_clock::time_point opened,
                                  std::chrono::steady_clock::time_point now, const CloseTimings& timings);

base::Task<Result<OpenedClose>> register_close_request(base::Runtime& runtime, Backend backend);
base::Task<Result<bool>> clear_close_request(base::Runtime& runtime, Backend backend, std::uint64_t epoch);
base::Task<Result<bool>> confirm_close(base::Runtime& runtime, Backend backend, std::uint64_t epoch);
base::Task<Result<bool>> abort_close(base::Runtime& runtime, Backend backend, std::uint64_t epoch);

// Without a page to answer the handshake. `close_when_idle` confirms the open request, or a new
// one of its own, once no workspace write or file operation is in flight; a close already
// confirmed is left to its own path. `has_unanswered_close` tells of a request not yet confirmed.
struct PagelessClose {
  enum class Outcome { closed, busy, underway } outcome = Outcome::busy;
  std::uint64_t epoch = 0;  // of the confirmed close
};
PagelessClose close_when_idle(WorkspaceStore& store, const std::atomic<std::uint64_t>& pending_workspace_writes);
bool has_unanswered_close(const WorkspaceStore& store);

// Ends the program once nothing that writes is in flight, as a confirmed handshake would.
base::Task<void> close_without_page(shell::App& app, Backend backend);
// A handshake the lost page can no longer answer goes on without it.
base::Task<void> finish_unanswered_close(shell::App& app, Backend backend);

// The shell's hooks: a close request of the window "main" and every exit request are held back
// and start the handshake, unless closing was allowed already; without a page they close once
// nothing writes. A lost page of the window "main" is loaded again.
void on_window_event(shell::App& app, shell::WindowEvent& event);
void on_run_event(shell::App& app, shell::RunEvent& event);

// Opens a close attempt: a new epoch, the closing marks, the cancellations, the window's input
// mark, then "penwise:before-close" saying whether the mark was sent, and the deadline. `install`
// attaches a pending update install to the epoch.
base::Task<Result<void>> run_close_flow(shell::App& app, bool install);

// After a confirmed close: the update attached to the epoch is installed and the program started
// anew, or the program exits with status 0.
base::Task<Result<boost::json::value>> leave_confirmed_close(shell::App& app, Backend backend, std::uint64_t epoch);

// Ends an attempt that did not close: the services leave closing mode and the page is told.
void abort_window_close(shell::App& app, std::uint64_t epoch);

// The command `request_update_install`: with an update ready for installation, a close attempt
// that installs it once the page has confirmed the close; the flow's sentence otherwise.
base::Task<Result<boost::json::value>> request_update_install(shell::App& app, const UpdateBackend& updates);

// The page's answers to "penwise:before-close".
base::Task<Result<boost::json::value>> close_ready(shell::App& app, Backend backend, std::uint64_t epoch);
base::Task<Result<boost::json::value>> close_failed(shell::App& app, Backend backend, std::uint64_t epoch);
// The page's report that its close is still at work; a report for another attempt changes nothing.
base::Task<Result<boost::json::value>> close_progress(shell::App& app, Backend backend, std::uint64_t epoch);

}  // namespace penwise
