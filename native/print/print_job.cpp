/*
 * Loads one HTML text into a WebKit view inside an off-screen window and prints it, through GTK's
 * dialog or straight into a PDF. start_print checks its arguments, builds a Job, stores it in
 * current and starts the load; the finished load queues begin_printing, which creates the print
 * operation. WebKit's signals, two timers and cancel_silent_print bring a job to finish, which
 * detaches the callbacks, empties current and then reports the status. The callbacks hold plain
 * pointers to the Job, so it must outlive their connections.
 */
#include "print/print_job.h"

#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>
#include <webkit2/webkit2.h>

#include <glib/gstdio.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace penwise::print {

namespace {

// The off-screen view is as large as an A4 page at 96 dots per inch.
constexpr int kViewWidth = 794;
// 210 mm / 25.4 * 96 is 793.7, rounded to 794, and 297 mm gives 1122.5, rounded to 1123.
constexpr int kViewHeight = 1123;
// Applied on four sides, this leaves 170 by 257 mm of an A4 sheet for the content.
constexpr double kMarginMillimetres = 20;

// The null and zero defaults matter: finish and the destructor also run on a job refused before it
// had a view, a timer or an operation.
struct Job {
  GtkWindow* owner = nullptr;
  GtkWidget* offscreen = nullptr;  // never shown; holds the view
  WebKitWebView* view = nullptr;
  WebKitPrintOperation* operation = nullptr;  // set once printing has begun
  std::optional<std::string> destination;
  bool allowed_initial_navigation = false;
  bool operation_failed = false;
  guint deadline = 0;
  guint output_limit = 0;
  guint printing_idle = 0;
  void* context = nullptr;
  PenwisePrintCompletion completion = nullptr;  // null once the job has finished
  PenwisePrintProgress progress = nullptr;
  PrintLimits limits;

  // Destroying the off-screen window takes the view inside it along, which is why view has no
  // release of its own.
  ~Job() {
    if (operation != nullptr) g_object_unref(operation);
    if (offscreen != nullptr) gtk_widget_destroy(offscreen);
    if (owner != nullptr) g_object_unref(owner);
  }
};

// The running job; what keeps it alive until it finishes.
std::shared_ptr<Job> current;

// True only while this thread owns the default context, as it does inside a running main loop. A
// print started before the loop runs is therefore refused.
bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()) != FALSE; }

// GLib complains when asked to remove an id that no longer exists, so a timer callback zeroes its
// own field before it calls finish, and zero is skipped here.
void remove_source(guint& source) {
  if (source != 0) g_source_remove(source);
  source = 0;
}

// Reports `status` once. The job's widgets are released from an idle callback, never inside the
// WebKit signal that may have brought the job to its end.
void finish(Job& job, long status) {
  // The completion doubles as the "still running" mark. Taking it out first turns a second call,
  // from a late signal or from code run further down, into a no-op.
  if (job.completion == nullptr) return;
  const auto completion = std::exchange(job.completion, nullptr);
  void* const context = std::exchange(job.context, nullptr);
  // These sources would otherwise fire later for a job that has ended, two of them with a pointer
  // to freed memory.
  remove_source(job.deadline);
  remove_source(job.output_limit);
  remove_source(job.printing_idle);
  // Handlers go before the load is stopped, because stopping a load can itself emit "load-failed"
  // and lead back into this job.
  if (job.view != nullptr) {
    g_signal_handlers_disconnect_by_data(job.view, &job);
    webkit_web_view_stop_loading(job.view);
  }
  if (job.operation != nullptr) g_signal_handlers_disconnect_by_data(job.operation, &job);
  // A silent job that did not complete leaves no partial file behind.
  if (status != kPrintDone && job.destination && job.operation != nullptr) g_unlink(job.destination->c_str());
  // A job refused by start_print was never current; the local pointer there frees it on return.
  if (current.get() == &job) {
    // The move empties current now, while the Job lives on in a heap-held pointer until the idle
    // source is destroyed. The idle callback does nothing; the destroy notification does the
    // deleting, so the pointer is also freed if the source is removed without running.
    auto released = std::make_unique<std::shared_ptr<Job>>(std::move(current));
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, released.release(),
        [](gpointer data) { delete static_cast<std::shared_ptr<Job>*>(data); });
  }
  // Last on purpose: current is already empty, so the completion may start the next print from
  // inside this call.
  completion(context, status);
}

// The check on completion keeps stages from being reported after the end, when context has been
// cleared too.
void report(const Job& job, PrintJobStage stage) {
  if (job.completion != nullptr && job.progress != nullptr) job.progress(job.context, stage);
}

// Covers the time up to begin_printing, which removes this timer once it has created the
// operation.
gboolean on_deadline(gpointer data) {
  auto& job = *static_cast<Job*>(data);
  job.deadline = 0;
  if (job.operation == nullptr) finish(job, kPrintNotReady);
  return G_SOURCE_REMOVE;
}

// Any status but kPrintDone makes finish delete the PDF written so far.
gboolean on_output_limit(gpointer data) {
  auto& job = *static_cast<Job*>(data);
  job.output_limit = 0;
  finish(job, kPrintFailed);
  return G_SOURCE_REMOVE;
}

// GTK's file printer, told apart from the others by what it is and takes: its name is
// translated. It is the virtual printer (no device behind it) that accepts PDF; GTK reports no
// capability flags for it before its dialog has asked for them.
struct FilePrinterSearch {
  std::string name;
};

// Returning TRUE stops the enumeration, so the first printer that matches is the one used.
gboolean note_file_printer(GtkPrinter* printer, gpointer data) {
  if (gtk_printer_is_virtual(printer) == FALSE || gtk_printer_accepts_pdf(printer) == FALSE) return FALSE;
  static_cast<FilePrinterSearch*>(data)->name = gtk_printer_get_name(printer);
  return TRUE;
}

// The last argument of the enumeration makes it wait for the result, so the search object can live
// on the stack. The waiting runs a main loop, and other callbacks can run before this returns.
std::optional<std::string> file_printer_name() {
  FilePrinterSearch search;
  gtk_enumerate_printers(note_file_printer, &search, nullptr, TRUE);
  if (search.name.empty()) return std::nullopt;
  return search.name;
}

// The caller owns the returned setup. The paper size is copied into it, so the local one is freed
// at once.
GtkPageSetup* a4_page_setup() {
  GtkPageSetup* setup = gtk_page_setup_new();
  GtkPaperSize* a4 = gtk_paper_size_new(GTK_PAPER_NAME_A4);
  gtk_page_setup_set_paper_size(setup, a4);
  gtk_paper_size_free(a4);
  gtk_page_setup_set_orientation(setup, GTK_PAGE_ORIENTATION_PORTRAIT);
  gtk_page_setup_set_top_margin(setup, kMarginMillimetres, GTK_UNIT_MM);
  gtk_page_setup_set_bottom_margin(setup, kMarginMillimetres, GTK_UNIT_MM);
  gtk_page_setup_set_left_margin(setup, kMarginMillimetres, GTK_UNIT_MM);
  gtk_page_setup_set_right_margin(setup, kMarginMillimetres, GTK_UNIT_MM);
  return setup;
}

// Only a flag is set, since WebKit emits "finished" after "failed" and the job is ended there with
// the right status.
void on_operation_failed(WebKitPrintOperation*, GError*, gpointer data) {
  static_cast<Job*>(data)->operation_failed = true;
}

void on_operation_finished(WebKitPrintOperation*, gpointer data) {
  auto& job = *static_cast<Job*>(data);
  finish(job, job.operation_failed ? kPrintFailed : kPrintDone);
}

// Runs from an idle callback: the print dialog runs a nested loop, which must never run inside
// one of WebKit's signals.
gboolean begin_printing(gpointer) {
  // A reference of its own keeps the Job alive through the nested loops below, in which finish may
  // empty current and the idle release may run.
  const std::shared_ptr<Job> job = current;
  if (!job) return G_SOURCE_REMOVE;
  // This source ends when the function returns, so its id must not be left for finish to remove.
  job->printing_idle = 0;
  if (job->completion == nullptr || job->operation != nullptr) return G_SOURCE_REMOVE;

  GtkPrintSettings* settings = gtk_print_settings_new();
  if (job->destination) {
    const auto printer = file_printer_name();
    g_autofree char* uri = g_filename_to_uri(job->destination->c_str(), nullptr, nullptr);
    // The printer search runs a nested loop: the job may have ended meanwhile.
    if (!printer || uri == nullptr || job->completion == nullptr) {
      g_object_unref(settings);
      // If the job ended during the search, its completion is already gone and this call does
      // nothing.
      finish(*job, kPrintFailed);
      return G_SOURCE_REMOVE;
    }
    gtk_print_settings_set_printer(settings, printer->c_str());
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  }
  GtkPageSetup* setup = a4_page_setup();

  // From here on a set operation means printing has begun: the load handlers and the deadline no
  // longer end the job, and a second begin_printing returns early.
  job->operation = webkit_print_operation_new(job->view);
  webkit_print_operation_set_print_settings(job->operation, settings);
  webkit_print_operation_set_page_setup(job->operation, setup);
  // The operation holds its own references to both objects.
  g_object_unref(settings);
  g_object_unref(setup);
  remove_source(job->deadline);
  g_signal_connect(job->operation, "failed", G_CALLBACK(on_operation_failed), job.get());
  g_signal_connect(job->operation, "finished", G_CALLBACK(on_operation_finished), job.get());

  if (job->destination) {
    // Started before printing so that the limit covers the whole output, by default 300,000 ms or
    // five minutes.
    job->output_limit = g_timeout_add(static_cast<guint>(job->limits.silent_output.count()), on_output_limit, job.get());
    report(*job, kStagePages);
    // Returns without waiting for the file; the outcome arrives through the operation's signals.
    webkit_print_operation_print(job->operation);
    return G_SOURCE_REMOVE;
  }
  report(*job, kStageDialog);
  // Blocks in a nested loop until the user answers. A cancelled dialog is finished right here;
  // otherwise the operation goes on and "finished" ends the job.
  const auto response = webkit_print_operation_run_dialog(job->operation, job->owner);
  if (response == WEBKIT_PRINT_OPERATION_RESPONSE_CANCEL) {
    finish(*job, kPrintCancelled);
  } else {
    report(*job, kStagePages);
  }
  return G_SOURCE_REMOVE;
}

// Load events also arrive after a failed load, and perhaps more than once. The checks on
// completion, operation and printing_idle let one idle callback be queued at most.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto& job = *static_cast<Job*>(data);
  if (event != WEBKIT_LOAD_FINISHED || job.completion == nullptr || job.operation != nullptr) return;
  if (job.printing_idle == 0) job.printing_idle = g_idle_add(begin_printing, nullptr);
}

// TRUE tells WebKit the failure is handled, so it does not load its own error page into the view.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, char*, GError*, gpointer data) {
  auto& job = *static_cast<Job*>(data);
  if (job.operation == nullptr) finish(job, kPrintFailed);
  return TRUE;
}

// A page whose web process has died never finishes loading; ending the job here saves waiting for
// the deadline.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  auto& job = *static_cast<Job*>(data);
  if (job.operation == nullptr) finish(job, kPrintFailed);
}

// Exactly one navigation, the page's own load; nothing else, no new window.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  // HTML loaded without a base address navigates to "about:blank", which is how the page's own
  // load is recognised. The flag lets that pass once; later navigations fall through and are
  // ignored. Response decisions return FALSE and keep WebKit's default handling.
  auto& job = *static_cast<Job*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && !job.allowed_initial_navigation) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (webkit_navigation_action_get_frame_name(action) == nullptr && uri != nullptr &&
        std::string_view(uri) == "about:blank") {
      job.allowed_initial_navigation = true;
      webkit_policy_decision_use(decision);
      return TRUE;
    }
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* refuse_new_window(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// The ephemeral context keeps website data off the disk. The view holds its own references to the
// context and settings, and the container takes over the view's floating reference.
WebKitWebView* new_offscreen_view(Job& job) {
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-javascript", FALSE, "enable-javascript-markup", FALSE, "javascript-can-open-windows-automatically",
      FALSE, "enable-developer-extras", FALSE, nullptr);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(context);
  gtk_widget_set_size_request(GTK_WIDGET(view), kViewWidth, kViewHeight);
  job.offscreen = gtk_offscreen_window_new();
  gtk_container_add(GTK_CONTAINER(job.offscreen), GTK_WIDGET(view));
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &job);
  g_signal_connect(view, "create", G_CALLBACK(refuse_new_window), &job);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &job);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), &job);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &job);
  return view;
}

}  // namespace

void start_print(GtkWindow* owner, const char* html, const char* destination, void* context,
                 PenwisePrintCompletion completion, PrintLimits limits, PenwisePrintProgress progress) {
  if (completion == nullptr) return;
  // No Job exists yet, so the refusal goes straight to the completion. A non-empty current means
  // another print is still running.
  if (owner == nullptr || html == nullptr || !on_main_thread() || current) {
    completion(context, kPrintFailed);
    return;
  }
  auto job = std::make_shared<Job>();
  job->owner = GTK_WINDOW(g_object_ref(owner));
  job->context = context;
  job->completion = completion;
  job->progress = progress;
  job->limits = limits;
  // From here refusals go through finish, which also clears the job's fields; the owner's
  // reference is dropped when the local pointer dies.
  if (g_utf8_validate(html, -1, nullptr) == FALSE) {
    finish(*job, kPrintFailed);
    return;
  }
  if (destination != nullptr) {
    if (g_utf8_validate(destination, -1, nullptr) == FALSE || !g_path_is_absolute(destination) ||
        g_file_test(destination, G_FILE_TEST_IS_DIR)) {
      finish(*job, kPrintFailed);
      return;
    }
    job->destination = destination;
  }
  job->view = new_offscreen_view(*job);
  // Must come before the load starts, because begin_printing gets no argument and finds its job
  // here.
  current = job;
  job->deadline = g_timeout_add(static_cast<guint>(limits.preparation.count()), on_deadline, job.get());
  webkit_web_view_load_html(job->view, html, nullptr);
}

// Does nothing for a job without a destination. The reference passed to finish stays valid
// although finish empties current, since the idle source then holds the Job.
void cancel_silent_print() {
  if (!current || !on_main_thread() || !current->destination) return;
  finish(*current, kPrintFailed);
}

}  // namespace penwise::print

// The empty braces select the default limits, 45 seconds to prepare and 300 for silent output, and
// no progress callback is given.
extern "C" void penwise_mac_print_start(void* owner, const char* html, const char* destination, void* context,
                                        PenwisePrintCompletion completion) {
  penwise::print::start_print(static_cast<GtkWindow*>(owner), html, destination, context, completion, {});
}
