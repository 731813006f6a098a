// The off-screen print job alone, writing a silent PDF: a typical page of about 10 A4 pages and
// the largest text the page sends (2,000,000 characters), timed from the start to the completion
// with a preparation limit long enough to see the whole time. Runs per size: argument 1 (default 3).

#include "print/print_job.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const std::string kSentence =
    "Şu ılık güz akşamında öğrenciler çalışma notlarını gözden geçirip yarınki sınava hazırlanıyor. ";

// A print page of `characters` characters of text in paragraphs of five sentences.
std::string print_page(std::size_t characters) {
  std::string paragraph;
  for (int i = 0; i < 5; ++i) paragraph += kSentence;
  const std::size_t paragraph_characters = g_utf8_strlen(paragraph.c_str(), -1);
  std::string html = "<!doctype html><html lang=\"tr\"><head><meta charset=\"utf-8\"><title>Ölçüm</title></head><body><main>";
  for (std::size_t written = 0; written < characters; written += paragraph_characters) {
    html += "<p>" + paragraph + "</p>";
  }
  return html + "</main></body></html>";
}

struct Completion {
  long status = -1;
};

void complete(void* context, long status) { static_cast<Completion*>(context)->status = status; }

}  // namespace

int main(int argc, char** argv) {
  gtk_init(nullptr, nullptr);
  g_main_context_acquire(g_main_context_default());
  const int runs = argc > 1 ? std::atoi(argv[1]) : 3;
  const auto directory = std::filesystem::temp_directory_path() / "penwise-print-bench";
  std::filesystem::create_directories(directory);
  GtkWidget* owner = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  struct Case {
    const char* name;
    std::size_t characters;
  };
  for (const Case& c : {Case{"typical (about 10 pages)", 28'000}, Case{"largest (2,000,000 characters)", 2'000'000}}) {
    const std::string html = print_page(c.characters);
    std::vector<double> seconds;
    long status = -1;
    for (int run = 0; run < runs; ++run) {
      const std::string pdf = (directory / "out.pdf").string();
      Completion done;
      const auto started = Clock::now();
      penwise::print::start_print(GTK_WINDOW(owner), html.c_str(), pdf.c_str(), &done, complete,
                                  {.preparation = std::chrono::minutes(30), .silent_output = std::chrono::minutes(30)});
      while (done.status < 0) g_main_context_iteration(nullptr, TRUE);
      seconds.push_back(std::chrono::duration<double>(Clock::now() - started).count());
      status = done.status;
      std::printf("  %s run %d: status %ld, %.1f s, %ju bytes\n", c.name, run + 1, status, seconds.back(),
                  static_cast<std::uintmax_t>(std::filesystem::exists(pdf) ? std::filesystem::file_size(pdf) : 0));
      std::filesystem::remove(pdf);
    }
    std::sort(seconds.begin(), seconds.end());
    std::printf("%s: median %.1f s, min %.1f s, max %.1f s over %d runs\n", c.name, seconds[seconds.size() / 2],
                seconds.front(), seconds.back(), runs);
  }
  std::filesystem::remove_all(directory);
  return 0;
}
