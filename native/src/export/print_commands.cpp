/*
 * Takes the page's HTML through checking, printing and, for an export, saving.
 * output_print_document checks the envelope, begins a file operation and then either prints with
 * the dialog or calls export_pdf; both go through run_native_print, which posts the job to the
 * main thread and waits on a one-shot channel for its status. An export prints into a scratch
 * directory, reads the result back, shrinks and validates it, and only then asks for a target. The
 * file operation's id ties the steps together: once it is no longer current, a silent job is
 * cancelled and the later file steps fail.
 */
#include "export/print_commands.h"

#include "app/window_guard.h"
#include "base/signal.h"
#include "documents/document_commands.h"
#include "export/pdf_fonts.h"
#include "export/pdf_storage.h"
#include "export/pdf_temp_directory.h"
#include "platform/text.h"
#include "platform/utf16.h"
#include "print/print_job.h"

#include <atomic>
#include <memory>
#include <stop_token>
#include <utility>

namespace penwise {

namespace json = boost::json;

namespace {

using Reply = Result<json::value>;

constexpr std::string_view kEnvelopeStart = "<!doctype html><html lang=\"";
constexpr std::string_view kEnvelopeEnd = "</body></html>";
constexpr std::string_view kHeadStart = "\"><head>";
constexpr std::size_t kMaxLanguageTagBytes = 16;
constexpr std::size_t kMinEnvelopeBytes = 27;

bool is_language_tag_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// Holds the sender of one job's status and the application its stages are told to; handed to the
// print job as its context.
struct StatusBox {
  base::OneShotSender<long> sender;
  shell::App& app;
};

void report_stage(shell::App& app, std::string_view stage) {
  app.emit_to(kMainWindowLabel, kPrintProgressEvent, json::string(stage));
}

// The print job's completion: sends the status and frees the box. Nothing may unwind into the
// job that called it.
void deliver_print_status(void* context, long status) noexcept {
  // Takes back the ownership that start_print_on_main_thread gave up, so this must run once per
  // box, and no stage may be delivered after it.
  std::unique_ptr<StatusBox> box(static_cast<StatusBox*>(context));
  try {
    box->sender.send(status);
  } catch (...) {
    // The waiting task then sees the channel closed without a status and fails.
  }
}

// The print job's stages, as the page hears them. Nothing may unwind into the job.
void deliver_print_stage(void* context, long stage) noexcept {
  try {
    report_stage(static_cast<StatusBox*>(context)->app, stage == print::kStageDialog ? "dialog" : "pages");
  } catch (...) {
    // The page then shows the stage before; the job goes on.
  }
}

// Main thread: starts the job for the window "main" and its view.
void start_print_on_main_thread(shell::App& app, const std::string& html, const std::optional<std::string>& destination,
                                base::OneShotSender<long> sender) {
  // A raw pointer, since the job carries its context as void*; deliver_print_status frees it.
  auto* box = new StatusBox{std::move(sender), app};
  GtkWindow* window = app.native_window(kMainWindowLabel);
  if (window == nullptr || app.native_view(kMainWindowLabel) == nullptr) {
    // Goes through the normal completion, so that the box is freed and the waiting coroutine wakes
    // with a failure.
    deliver_print_status(box, print::kPrintFailed);
    return;
  }
  print::start_print(window, html.c_str(), destination ? destination->c_str() : nullptr, box, deliver_print_status, {},
                     deliver_print_stage);
}

// Ends the wait of a silent job once the file operation is no longer current: a close request
// (or whatever else cancelled it) must not wait for the job to finish by itself.
base::Task<void> watch_file_operation(base::Runtime& runtime, Backend backend, std::uint64_t operation,
                                      std::chrono::milliseconds poll, std::stop_source stop,
                                      std::shared_ptr<std::atomic<bool>> canceled) {
  for (;;) {
    auto sleeping = base::sleep_for(poll, stop.get_token());
    // A false result means the stop came first: the print has ended and there is nothing left to
    // watch.
    if (!co_await std::move(sleeping)) co_return;
    auto checking = run_file_step(runtime, [store = backend.store, operation] {
      return check_file_operation(*store, operation);
    });
    const auto current = co_await std::move(checking);
    if (!current) {
      // The flag is set before the stop, because the stop wakes run_native_print, which then reads
      // the flag; the other way round it could take a cancel for a plain failure.
      canceled->store(true);
      stop.request_stop();
      co_return;
    }
  }
}

// Runs the print job and waits for its status: whether it printed, or the sentence.
base::Task<Result<bool>> run_native_print(shell::App& app, const FileOperation& operation, std::string html,
                                          std::optional<std::string> destination) {
  // The job receives C strings, so a NUL would silently cut the document short; the same goes for
  // the path below, which must also be absolute.
  if (html.find('\0') != std::string::npos) co_return fail(kPrintFailed);
  if (destination && (destination->empty() || destination->front() != '/' || !platform::is_valid_utf8(*destination) ||
                      destination->find('\0') != std::string::npos)) {
    co_return fail(kPrintFailed);
  }
  const bool silent = destination.has_value();
  auto [sender, receiver] = base::make_one_shot<long>();
  try {
    auto job = [&app, html = std::move(html), destination,
                sender = std::make_shared<base::OneShotSender<long>>(std::move(sender))]() mutable {
      start_print_on_main_thread(app, html, destination, std::move(*sender));
    };
    app.main_thread().post(std::move(job));
  } catch (...) {
    co_return fail(kPrintFailed);
  }

  // Used in both directions: the watcher stops it to end the wait for the status, and this
  // coroutine stops it to end the watcher.
  std::stop_source stop;
  auto canceled = std::make_shared<std::atomic<bool>>(false);
  // Only a silent job is watched; one with a dialog is left to the user.
  if (silent) {
    app.runtime().spawn(
        watch_file_operation(app.runtime(), operation.backend(), operation.id(), kClosePoll, stop, canceled));
  }
  auto waiting = receiver.receive(stop.get_token());
  auto status = co_await std::move(waiting);
  stop.request_stop();
  // The flag is looked at before the status, so a cancel wins even over a job that has just
  // finished. The second wait has no stop token: export_pdf deletes the scratch directory soon
  // after this returns, and the job should have ended before its output path disappears.
  if (canceled->load()) {
    app.main_thread().post([] { print::cancel_silent_print(); });
    auto ending = receiver.receive();
    co_await std::move(ending);
    co_return fail(kFileOperationCanceled);
  }
  if (!status) co_return fail(kPrintFailed);
  switch (*status) {
    case print::kPrintDone:
      co_return true;
    case print::kPrintCancelled:
      // A silent job shows no dialog that the user could have dismissed, so a cancelled status is
      // a failure there; with a dialog it is the ordinary answer false.
      if (silent) co_return fail(kPrintFailed);
      co_return false;
    case print::kPrintNotReady:
      co_return fail(kPrintNotReady);
    default:
      co_return fail(kPrintFailed);
  }
}

bool name_too_long(std::string_view name) {
  // The name is too long exactly when cutting it to the limit drops some of its bytes.
  return platform::first_code_points(name, kMaxSuggestedNameUnits).size() < name.size();
}

base::Task<Reply> export_pdf(shell::App& app, const FileOperation& operation, DocumentCommandContext context,
                             std::string html, std::string suggested_name) {
  if (name_too_long(suggested_name)) co_return fail(kFileNameTooLong);
  const auto base = system_temp_directory();
  // Lives in this coroutine's frame until the export returns, so the temporary PDF is deleted on
  // success, failure and a dismissed dialog alike.
  auto directory = base ? PdfTempDirectory::create(*base) : std::nullopt;
  if (!directory) co_return fail(kPdfTempUnavailable);
  const std::string output = directory->file();

  auto printing_job = run_native_print(app, operation, std::move(html), output);
  const auto printed = co_await std::move(printing_job);
  if (!printed) co_return printed.failure();
  if (!*printed) co_return fail(kPdfNotMade);

  report_stage(app, "check");
  // Reading and font cutting share one file step, and validate_pdf_output then sees the cut bytes,
  // the very ones that are saved.
  auto reading = run_file_step(context.runtime,
                               [store = context.backend.store, id = operation.id(), output]() -> Result<std::string> {
                                 auto read = read_operation_output(*store, id, output);
                                 if (!read) return read;
                                 return subset_pdf_fonts(std::move(read).value());
                               });
  const auto bytes = co_await std::move(reading);
  if (!bytes) co_return bytes.failure();
  if (auto valid = validate_pdf_output(*bytes); !valid) co_return valid.failure();
  // The operation may have ended while the fonts were being cut; asking again here avoids opening
  // a save dialog for an export that can no longer finish.
  auto checking = run_file_step(context.runtime, [store = context.backend.store, id = operation.id()] {
    return check_file_operation(*store, id);
  });
  if (auto current = co_await std::move(checking); !current) co_return current.failure();

  report_stage(app, "choose");
  shell::SavePanel panel{"PDF olarak dışa aktar", {"PDF belgesi", {"pdf"}}, default_file_name(suggested_name) + ".pdf"};
  auto choosing = choose_save_path(context.dialogs, context.window, std::move(panel));
  auto chosen = co_await std::move(choosing);
  if (!chosen) co_return chosen.failure();
  // A dismissed dialog is a successful reply that names no file, not a failure.
  if (!*chosen) co_return serialize_saved_file(SavedFile{true, std::nullopt});

  // `bytes` is captured by reference to spare a copy of the whole PDF. This holds only because the
  // step is awaited below, while the frame that owns the bytes is alive.
  auto saving = run_file_step(context.runtime, [store = context.backend.store, id = operation.id(),
                                                target = std::move(**chosen), &bytes] {
    return save_pdf_file(*store, id, target, *bytes);
  });
  auto written = co_await std::move(saving);
  if (!written) co_return written.failure();
  co_return serialize_saved_file(SavedFile{false, std::move(written).value()});
}

}  // namespace

std::string insert_print_csp(std::string_view html, std::size_t position) {
  std::string out;
  out.reserve(html.size() + kPrintCspTag.size());
  // `position` may be at most html.size(); beyond that substr() throws.
  out.append(html.substr(0, position));
  out.append(kPrintCspTag);
  out.append(html.substr(position));
  return out;
}

Result<std::string> check_print_html(std::string_view html) {
  // The limit applies to the page's text as received; the policy tag then adds its 263 bytes on
  // top.
  if (html.size() > kMaxPrintHtmlBytes || html.find('\0') != std::string_view::npos) return fail(kPrintFailed);
  if (html.size() < kMinEnvelopeBytes || !html.ends_with(kEnvelopeEnd)) return fail(kPrintFailed);
  if (!html.starts_with(kEnvelopeStart)) return fail(kPrintFailed);
  const std::size_t tag_start = kEnvelopeStart.size();
  const std::size_t head = html.find(kHeadStart, tag_start);
  // The language tag is what lies between the two markers, 1 to 16 bytes. For lang="tr" tag_start
  // is 27 and head is 29, so the length is 2.
  if (head == std::string_view::npos || head - tag_start < 1 || head - tag_start > kMaxLanguageTagBytes) {
    return fail(kPrintFailed);
  }
  for (const char c : html.substr(tag_start, head - tag_start)) {
    if (!is_language_tag_byte(c)) return fail(kPrintFailed);
  }
  // kHeadStart is 8 bytes long, so for "tr" the tag goes in at 29 + 8 = 37, ahead of everything
  // else in the head and thus in force for all of it.
  return insert_print_csp(html, head + kHeadStart.size());
}

base::Task<Reply> output_print_document(shell::App& app, Backend backend, std::string html,
                                        std::optional<std::string> suggested_name) {
  auto checked = check_print_html(html);
  if (!checked) co_return checked.failure();
  // The checked copy is the one printed; the page's text need not stay in memory beside it.
  html = std::string();
  auto context = document_context(app, backend);

  auto beginning = begin_file_operation(app.runtime(), backend);
  // Stays in this frame until the end, because both branches below pass it on by reference.
  auto operation = co_await std::move(beginning);
  if (!operation) co_return operation.failure();

  if (!suggested_name) {
    auto printing_job = run_native_print(app, *operation, std::move(checked).value(), std::nullopt);
    const auto printed = co_await std::move(printing_job);
    if (!printed) co_return printed.failure();
    // `printed` is false when the user closed the print dialog, which makes the first field true,
    // as for a dismissed save dialog.
    co_return serialize_saved_file(SavedFile{!*printed, std::nullopt});
  }
  auto exporting =
      export_pdf(app, *operation, std::move(context), std::move(checked).value(), std::move(*suggested_name));
  co_return co_await std::move(exporting);
}

}  // namespace penwise
