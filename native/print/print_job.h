#pragma once

// The off-screen print job: one HTML page loaded into a web view that is never shown, with
// scripts off, then printed, either through GTK's print dialog or silently into a PDF file by
// GTK's file printer. Everything here runs on the main thread, one job at a time in the process,
// and every start reports exactly once through its completion.

#include <chrono>

typedef struct _GtkWindow GtkWindow;

extern "C" {

// The status a job reports: 0 failed, 1 printed or the PDF written, 2 the print dialog was
// cancelled (printing only), 3 the page was not ready to print in time.
typedef void (*PenwisePrintCompletion)(void* context, long status);

// `owner` is the GtkWindow the print dialog belongs to; `html` NUL-terminated UTF-8;
// `destination` an absolute path of the PDF to write, or NULL to print. `completion` is called
// once with `context`, at once from inside this call or later on the main thread.
__attribute__((visibility("default"))) void penwise_mac_print_start(void* owner, const char* html,
                                                                    const char* destination, void* context,
                                                                    PenwisePrintCompletion completion);
}

namespace penwise::print {

enum PrintJobStatus : long { kPrintFailed = 0, kPrintDone = 1, kPrintCancelled = 2, kPrintNotReady = 3 };

struct PrintLimits {
  // From the start until the print operation begins: a stop for a page that never gets there,
  // long enough for the longest document the editor holds (50,000 lines with headings and lists:
  // about 9 s here with other work running, up to 28 s with every core kept busy besides).
  std::chrono::milliseconds preparation{45'000};
  // From the start of a silent PDF job's print operation until the file is complete. The print
  // dialog, held by the user, has no limit.
  std::chrono::milliseconds silent_output{300'000};
};

// What a running job reports before its completion: the print dialog opens, or the print
// operation begins to draw the pages (WebKit tells nothing finer).
enum PrintJobStage : long { kStageDialog = 0, kStagePages = 1 };
typedef void (*PenwisePrintProgress)(void* context, long stage);

// `penwise_mac_print_start` with other limits than the usual ones; `progress`, when given, is
// called on the main thread with `context` at each stage, never after the completion.
void start_print(GtkWindow* owner, const char* html, const char* destination, void* context,
                 PenwisePrintCompletion completion, PrintLimits limits, PenwisePrintProgress progress = nullptr);

// Ends a running silent PDF job at once with status 0 and removes what it wrote so far; a print
// dialog and the lack of a job are left alone. Main thread.
void cancel_silent_print();

}  // namespace penwise::print
