// The off-screen print job in a real GTK loop: silent PDFs read back with poppler's tools, the
// print dialog answered by a stand-in for the user's hand, and every refusal reported once.

#include "export/pdf_storage.h"
#include "print/print_job.h"
#include "tests/fakes/temp_dir.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace penwise::print {
namespace {

using namespace std::chrono_literals;

// One window serves all tests. It is created on first use and is neither shown nor destroyed here.
GtkWindow* owner_window() {
  static GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  return GTK_WINDOW(window);
}

struct Completions {
  // Keeps each status and not just the last, so a job that completes twice shows as two entries.
  std::vector<long> statuses;
};

// The context is the Completions object of the test, which must outlive the job because the
// callback writes into it.
void record(void* context, long status) { static_cast<Completions*>(context)->statuses.push_back(status); }

// Runs the loop until the first completion, then a little longer so that a second one would show.
std::vector<long> run_until_complete(Completions& completions, std::chrono::milliseconds linger = 300ms) {
  // The generous limit only keeps a job that does not complete from holding up the whole run; the
  // empty list then fails the test's comparison.
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (completions.statuses.empty() && std::chrono::steady_clock::now() < give_up) {
    // The blocking form sleeps until a source is ready, while the lingering loop below polls so
    // that it can end on time.
    g_main_context_iteration(nullptr, TRUE);
  }
  const auto until = std::chrono::steady_clock::now() + linger;
  while (std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, FALSE);
  return completions.statuses;
}

// Runs a shell command and returns what it wrote to standard output. If the pipe cannot be opened
// the result is empty, and the searches for text in it fail.
std::string run_tool(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  std::array<char, 4096> buffer{};
  while (fgets(buffer.data(), buffer.size(), pipe) != nullptr) out += buffer.data();
  pclose(pipe);
  return out;
}

std::string read_file(const std::string& path) {
  // A missing file reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

const std::string kPage =
    "<!doctype html><html lang=\"tr\"><head><meta charset=\"utf-8\"><title>Deneme</title></head><body>"
    "<h1>Çalışma notları</h1><p>Şu ığdır üzümü güzel.</p></body></html>";

TEST(PrintJob, SilentPdfIsAnA4FileWithTheText) {
  fakes::TempDir dir;
  const std::string pdf = dir.path("out.pdf");
  Completions done;
  penwise_mac_print_start(owner_window(), kPage.c_str(), pdf.c_str(), &done, record);
  EXPECT_EQ(run_until_complete(done), std::vector<long>{kPrintDone});
  EXPECT_TRUE(validate_pdf_output(read_file(pdf)).ok());
  const std::string info = run_tool("pdfinfo '" + pdf + "'");
  // A4 is 210 by 297 mm; at 72 points to an inch of 25.4 mm that is 595 by 842 points, rounded.
  EXPECT_NE(info.find("595 x 842 pts (A4)"), std::string::npos) << info;
  // The final dash sends the text to standard output, where run_tool picks it up.
  const std::string text = run_tool("pdftotext -enc UTF-8 '" + pdf + "' -");
  EXPECT_NE(text.find("Çalışma notları"), std::string::npos);
  EXPECT_NE(text.find("Şu ığdır üzümü güzel."), std::string::npos);
}

TEST(PrintJob, ThePageCannotLeaveForAnotherAddress) {
  fakes::TempDir dir;
  const std::string pdf = dir.path("out.pdf");
  // The page tries to leave in two ways, by an immediate refresh and by a frame. The .invalid
  // domain is reserved and does not resolve, so no real server is involved.
  const std::string page =
      "<!doctype html><html lang=\"tr\"><head><meta http-equiv=\"refresh\" content=\"0;url=https://example.invalid/\">"
      "</head><body><p>Burada kalır.</p><iframe src=\"https://example.invalid/\"></iframe></body></html>";
  Completions done;
  penwise_mac_print_start(owner_window(), page.c_str(), pdf.c_str(), &done, record);
  EXPECT_EQ(run_until_complete(done), std::vector<long>{kPrintDone});
  // The sentence in the PDF proves that the page first loaded is the one that was printed.
  EXPECT_NE(run_tool("pdftotext -enc UTF-8 '" + pdf + "' -").find("Burada kalır."), std::string::npos);
}

TEST(PrintJob, RefusedStartsAnswerFailedAtOnceAndOnce) {
  fakes::TempDir dir;
  const std::string invalid_utf8 = "<p>\xff\xfe</p>";
  const std::string directory = dir.path();
  // Each row breaks one condition: an owner, a page, a page in UTF-8, an absolute destination, a
  // destination in UTF-8, and a destination that is not a directory.
  struct Case {
    void* owner;
    const char* html;
    const char* destination;
  };
  const std::vector<Case> cases = {
      {nullptr, kPage.c_str(), nullptr},
      {owner_window(), nullptr, nullptr},
      {owner_window(), invalid_utf8.c_str(), nullptr},
      {owner_window(), kPage.c_str(), "relative/out.pdf"},
      {owner_window(), kPage.c_str(), "/tmp/\xff.pdf"},
      {owner_window(), kPage.c_str(), directory.c_str()},
  };
  for (const auto& c : cases) {
    Completions done;
    penwise_mac_print_start(c.owner, c.html, c.destination, &done, record);
    // No loop has run since the start, so the answer must have come from within the call. The next
    // line runs the loop briefly to show that no second one follows.
    EXPECT_EQ(done.statuses, std::vector<long>{kPrintFailed});
    EXPECT_EQ(run_until_complete(done, 50ms), std::vector<long>{kPrintFailed});
  }
  // None of the refused starts may leave a file behind, not even the one that was given this
  // directory as its destination.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(PrintJob, OtherThreadsAreRefused) {
  Completions done;
  // The join comes before the statuses are read, so the answer is there and the two threads do not
  // touch the list at the same time.
  std::thread([&done] { penwise_mac_print_start(owner_window(), kPage.c_str(), nullptr, &done, record); }).join();
  EXPECT_EQ(done.statuses, std::vector<long>{kPrintFailed});
}

TEST(PrintJob, OneJobAtATime) {
  fakes::TempDir dir;
  Completions first;
  Completions second;
  // The path is a temporary that dies at the end of this statement, so the job needs its own copy
  // before the call returns.
  penwise_mac_print_start(owner_window(), kPage.c_str(), dir.path("first.pdf").c_str(), &first, record);
  penwise_mac_print_start(owner_window(), kPage.c_str(), dir.path("second.pdf").c_str(), &second, record);
  // The second start is refused at once, while the first job is still waiting for the loop, and
  // the first one goes on undisturbed.
  EXPECT_EQ(second.statuses, std::vector<long>{kPrintFailed});
  EXPECT_EQ(run_until_complete(first), std::vector<long>{kPrintDone});
  EXPECT_FALSE(std::filesystem::exists(dir.path("second.pdf")));
  // A third start succeeds, which shows that the completed job has made room for the next.
  Completions third;
  penwise_mac_print_start(owner_window(), kPage.c_str(), dir.path("third.pdf").c_str(), &third, record);
  EXPECT_EQ(run_until_complete(third), std::vector<long>{kPrintDone});
}

TEST(PrintJob, LimitsEndTheJobAndLeaveNoFile) {
  fakes::TempDir dir;
  Completions preparing;
  // One millisecond is too short to get a page ready. Running out of time in this stage has a
  // status of its own, unlike the output limit below, which answers with a plain failure.
  start_print(owner_window(), kPage.c_str(), dir.path("a.pdf").c_str(), &preparing, record, {.preparation = 1ms});
  EXPECT_EQ(run_until_complete(preparing), std::vector<long>{kPrintNotReady});

  Completions writing;
  start_print(owner_window(), kPage.c_str(), dir.path("b.pdf").c_str(), &writing, record, {.silent_output = 1ms});
  // The longer linger gives a late write time to appear before the check that there is no file.
  EXPECT_EQ(run_until_complete(writing, 1000ms), std::vector<long>{kPrintFailed});
  EXPECT_FALSE(std::filesystem::exists(dir.path("b.pdf")));
}

TEST(PrintJob, ACancelEndsASilentJob) {
  fakes::TempDir dir;
  Completions done;
  penwise_mac_print_start(owner_window(), kPage.c_str(), dir.path("c.pdf").c_str(), &done, record);
  // The loop has not run since the start, so the cancel arrives while the job is still at its
  // beginning. A cancelled silent job answers as failed; the cancelled status belongs to the
  // dialog.
  cancel_silent_print();
  EXPECT_EQ(run_until_complete(done, 1000ms), std::vector<long>{kPrintFailed});
  EXPECT_FALSE(std::filesystem::exists(dir.path("c.pdf")));
}

// The user's hand in the print dialog: closes it with `response` once it is shown.
gboolean answer_print_dialog(gpointer data) {
  const auto response = static_cast<GtkResponseType>(GPOINTER_TO_INT(data));
  // The test has no pointer to the dialog, so it looks for a visible one among all top-level
  // windows.
  GList* toplevels = gtk_window_list_toplevels();
  bool answered = false;
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    if (GTK_IS_PRINT_UNIX_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
      gtk_dialog_response(GTK_DIALOG(item->data), response);
      answered = true;
    }
  }
  // Only the list belongs to the caller; the windows in it are not released here.
  g_list_free(toplevels);
  // Until the dialog is visible the timer stays and tries again at its next interval; after an
  // answer it removes itself.
  return answered ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

TEST(PrintJob, ACancelledPrintDialogAnswersCancelled) {
  Completions done;
  // The timer is set before the start, so the answer is on its way whether the dialog opens inside
  // the call or later in the loop.
  g_timeout_add(50, answer_print_dialog, GINT_TO_POINTER(GTK_RESPONSE_CANCEL));
  penwise_mac_print_start(owner_window(), kPage.c_str(), nullptr, &done, record);
  EXPECT_EQ(run_until_complete(done), std::vector<long>{kPrintCancelled});
}

// A job's stages and its status, in the order they came.
struct Steps {
  // Stages and statuses share one list, because only then does their order relative to each other
  // show.
  std::vector<std::string> seen;
  bool ended = false;
};

void note_stage(void* context, long stage) {
  // Any stage other than the dialog is noted as "pages".
  static_cast<Steps*>(context)->seen.emplace_back(stage == kStageDialog ? "dialog" : "pages");
}

void note_status(void* context, long status) {
  auto& steps = *static_cast<Steps*>(context);
  steps.seen.push_back("status " + std::to_string(status));
  // Ends the waiting loop of the test; a stage that came later would still be added to the list.
  steps.ended = true;
}

TEST(PrintJob, StagesComeBeforeTheStatusAndNeverAfter) {
  fakes::TempDir dir;
  const std::string invalid_utf8 = "<p>\xff</p>";
  const std::string pdf = dir.path("d.pdf");
  struct Case {
    const char* html;
    const char* destination;
    std::vector<std::string> seen;
  };
  // A silent job reports its pages and then 1 for done. A dialog dismissed by the timer reports
  // the dialog and then 2 for cancelled. A page that is not UTF-8 is refused with 0 before any
  // stage begins.
  const std::vector<Case> cases = {
      {kPage.c_str(), pdf.c_str(), {"pages", "status 1"}},
      {kPage.c_str(), nullptr, {"dialog", "status 2"}},
      {invalid_utf8.c_str(), pdf.c_str(), {"status 0"}},
  };
  for (const auto& c : cases) {
    Steps steps;
    // No destination means that the print dialog opens, and only then is there something to
    // answer.
    if (c.destination == nullptr) g_timeout_add(50, answer_print_dialog, GINT_TO_POINTER(GTK_RESPONSE_CANCEL));
    start_print(owner_window(), c.html, c.destination, &steps, note_status, {}, note_stage);
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (!steps.ended && std::chrono::steady_clock::now() < give_up) g_main_context_iteration(nullptr, TRUE);
    // The extra time lets a stage or a second status that comes too late show up in the list.
    const auto until = std::chrono::steady_clock::now() + 300ms;
    while (std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(steps.seen, c.seen);
  }
}

}  // namespace
}  // namespace penwise::print

int main(int argc, char** argv) {
  // GTK needs a display here: without one gtk_init ends the program before a test has run.
  gtk_init(nullptr, nullptr);
  // The test body is the main thread's loop owner, as the program's own main loop is.
  g_main_context_acquire(g_main_context_default());
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
