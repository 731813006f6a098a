#pragma once

// The commands that bring the user's files into the workspace and write documents back out
// (`open_document`, `bind_document`, `save_document`), and the file steps that the export commands
// run inside their own file operation. Every step that touches a file holds the workspace store's
// lock for its whole length and first makes sure its file operation is still current, so a close
// request made while a panel was open leaves the disk untouched.

#include "base/result.h"
#include "base/runtime.h"
#include "documents/workspace_store.h"
#include "shell/app.h"
#include "shell/dialogs.h"

#include <boost/json/value.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace penwise {

inline constexpr std::string_view kNoPanelAnswer = "Dosya seçimi tamamlanamadı.";
inline constexpr std::string_view kOpenNotLocal = "Yalnız yerel dosyalar açılabilir.";
inline constexpr std::string_view kSaveNotLocal = "Yalnız yerel dosyalara kaydedilebilir.";
inline constexpr std::string_view kUnsupportedFileKind = "Bu önizlemede bu dosya biçimi açılamaz.";
inline constexpr std::string_view kUnreadableFileName = "Dosya adı okunamadı.";
inline constexpr std::string_view kTooManyPendingFiles = "Çok sayıda bekleyen dosya işlemi var; önizlemeyi yeniden açın.";
inline constexpr std::string_view kInvalidToken = "Dosya seçimi geçersiz.";
inline constexpr std::string_view kInvalidBinding = "Dosya bağlantısı geçersiz.";
inline constexpr std::string_view kSpentToken = "Dosya seçimi geçersiz veya daha önce kullanıldı.";
inline constexpr std::string_view kTooManyDocuments = "Belge sayısı sınırı aşıldı.";
inline constexpr std::string_view kFileNameTooLong = "Dosya adı çok uzun.";
inline constexpr std::string_view kSaveExtensionMismatch = "Kayıt dosyasının uzantısı seçilen biçimle eşleşmiyor.";
inline constexpr std::string_view kChangedOutside = "Dosya uygulama dışında değişti. Farklı Kaydet ile yeni bir dosya seçin.";
inline constexpr std::string_view kHtmlExtension = "HTML belgesi için .html uzantısı seç.";
inline constexpr std::string_view kPdfExtension = "PDF kayıt hedefinin uzantısı eşleşmiyor.";
inline constexpr std::string_view kDocxExtension = "DOCX kayıt hedefinin uzantısı eşleşmiyor.";
inline constexpr std::string_view kJpegExtension = "Instagram görseli için JPEG uzantısı seç.";
inline constexpr std::string_view kUntitledDocument = "İsimsiz belge";

inline constexpr std::size_t kMaxTokenBytes = 80;
inline constexpr std::size_t kMaxSuggestedNameUnits = 200;
inline constexpr std::size_t kFileNameStemLimit = 150;
inline constexpr std::uint64_t kMaxOperationOutputBytes = 32'000'000;

// The answer of every save and export command.
struct SavedFile {
  bool canceled = true;
  std::optional<std::string> path;  // the written target, only when a file was written
};

// {"canceled": …} followed by "path" only when a file was written; a path that is not UTF-8 has
// each ill-formed sequence replaced by U+FFFD.
boost::json::value serialize_saved_file(const SavedFile& saved);

// The first `limit` characters of `text`, with control characters and \ / : * ? " < > | each
// turned into "-".
std::string sanitize_file_name(std::string_view text, std::size_t limit);

// The stem of a default file name for a suggested name: sanitised to 150 characters, trimmed,
// without trailing dots; "İsimsiz belge" when nothing is left.
std::string default_file_name(std::string_view suggested_name);

// --- Blocking steps; each runs on the blocking pool with the store locked by its caller. ------------

// Reads the file the user chose to open: a native, JSON, plain-text or Markdown file as text (a
// native file also gets a single-use token for `bind_document`), a PDF or DOCX file as bytes.
Result<boost::json::value> open_document_file(WorkspaceStore& store, const std::string& chosen_path,
                                              std::uint64_t operation);

// Spends `token` and binds the file it stands for to the document.
Result<void> bind_document_token(WorkspaceStore& store, std::string_view token, std::string_view document_id);

// Where a plain native Save of the document goes without asking; none means the panel is shown.
std::optional<std::string> bound_path_for(const WorkspaceStore& store, std::string_view document_id,
                                          std::string_view format, bool save_as);

// For a native save, "penw" or "penwise"; otherwise the format itself; in any ASCII case.
bool extension_matches(bool native, std::string_view format, std::string_view extension);

// An existing file a save is about to replace: for a native save it must be a valid native record.
Result<void> check_existing_document_file(bool native, std::string_view bytes);

// Copies the existing bytes to ".previous", makes sure the target still holds exactly them (or is
// still absent), then replaces it atomically.
Result<void> replace_checked(const std::string& target, std::string_view bytes,
                             std::optional<std::string_view> existing, bool native);

// Writes a document as "penwise", "txt" or "html" to the chosen (or bound) path; answers the target.
Result<std::string> save_document_file(WorkspaceStore& store, const std::string& chosen_path,
                                       std::string_view contents, std::string_view format,
                                       std::string_view document_id, std::uint64_t operation, bool bound_save);

// --- File steps of the export commands; each locks the store itself. --------------------------------

// The bytes of a file the print job produced, at most 32,000,000.
Result<std::string> read_operation_output(SharedWorkspaceStore& store, std::uint64_t operation,
                                          const std::string& path);
// Each writes checked bytes to the chosen path and answers the target written.
Result<std::string> save_pdf_file(SharedWorkspaceStore& store, std::uint64_t operation, const std::string& chosen_path,
                                  std::string_view bytes);
Result<std::string> save_docx_file(SharedWorkspaceStore& store, std::uint64_t operation,
                                   const std::string& chosen_path, std::string_view bytes);
Result<std::string> save_instagram_image_file(SharedWorkspaceStore& store, std::uint64_t operation,
                                              const std::string& chosen_path, std::string_view bytes);

// --- The commands. -------------------------------------------------------------------------------

// Runs one file step on the blocking pool; a job that cannot be run to its end answers
// "Yerel dosya işlemi tamamlanamadı.".
template <class F>
auto run_file_step(base::Runtime& runtime, F step) -> base::Task<std::invoke_result_t<F&>> {
  using Answer = std::invoke_result_t<F&>;
  try {
    auto job = runtime.run_blocking(std::move(step));
    auto answer = co_await std::move(job);
    co_return answer;
  } catch (...) {
    co_return Answer(fail(kLocalFileJobFailed));
  }
}

// Shows a save panel over `window` and waits for it: the chosen local path, nothing when the user
// cancelled, or the sentence for no answer and for a location that is not a local file.
base::Task<Result<std::optional<std::string>>> choose_save_path(std::shared_ptr<shell::DialogPlugin> dialogs,
                                                                 std::string window, shell::SavePanel panel);

// What the document commands use of the application.
struct DocumentCommandContext {
  base::Runtime& runtime;
  Backend backend;
  std::shared_ptr<shell::DialogPlugin> dialogs;
  std::string window;  // the calling window, parent of the panels
};

// The argument `bytes` of an export command, standard Base64 text, decoded; the shell's refusal for
// a missing one, one of the wrong type and text that is not strict Base64.
Result<std::string> export_bytes_argument(const shell::Invocation& call);

// One of the file steps above that writes an export's checked bytes to the chosen path.
using ExportWrite = Result<std::string> (*)(SharedWorkspaceStore& store, std::uint64_t operation,
                                            const std::string& chosen_path, std::string_view bytes);

// The end of an export command once its bytes are checked: the file operation, the save panel and
// `write` on the blocking pool; the `SavedFile` answer.
base::Task<Result<boost::json::value>> save_export(DocumentCommandContext context, shell::SavePanel panel,
                                                   std::string bytes, ExportWrite write);

struct SaveRequest {
  std::string contents;
  std::string format;
  std::string suggested_name;
  std::string document_id;
  bool save_as = false;
};

// The context of a call from the page: the application's runtime and dialogs, and the window
// "main", the only caller the window guard lets through, as the panels' parent.
DocumentCommandContext document_context(shell::App& app, Backend backend);

// The bodies of the commands, after the window guard.
base::Task<Result<boost::json::value>> open_document(DocumentCommandContext context);
base::Task<Result<boost::json::value>> bind_document(base::Runtime& runtime, Backend backend, std::string token,
                                                      std::string document_id);
base::Task<Result<boost::json::value>> save_document(DocumentCommandContext context, SaveRequest request);

}  // namespace penwise
