// The embedded fonts of real print-job PDFs cut to the glyphs they draw: poppler reads the same
// text, draws the same pixels and lists the same fonts, and the file loses the unused glyphs.

#include "export/pdf_fonts.h"
#include "export/pdf_storage.h"
#include "print/print_job.h"
#include "tests/fakes/temp_dir.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace penwise {
namespace {

using namespace std::chrono_literals;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string run_tool(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  std::array<char, 4096> buffer{};
  while (fgets(buffer.data(), buffer.size(), pipe) != nullptr) out += buffer.data();
  pclose(pipe);
  return out;
}

// The silent PDF of `html` as the print job writes it.
std::string print_to_pdf(const std::string& html, const std::string& path) {
  static GtkWidget* owner = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  long status = -1;
  print::start_print(
      GTK_WINDOW(owner), html.c_str(), path.c_str(), &status,
      [](void* context, long done) { *static_cast<long*>(context) = done; }, {});
  const auto give_up = std::chrono::steady_clock::now() + 120s;
  while (status < 0 && std::chrono::steady_clock::now() < give_up) g_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ(status, print::kPrintDone);
  return read_file(path);
}

// Serif body in regular, bold and italic, a sans legend, monospace code, a check-box marker that
// only a fallback font draws, Turkish letters and a ligature the shaper forms from "ffi".
const std::string kPage =
    "<!doctype html><html lang=\"tr\"><head><meta charset=\"utf-8\"><style>"
    "body{font:11pt/1.55 Georgia,\"Times New Roman\",\"Liberation Serif\",serif}"
    ".legend{font:9pt/1.45 \"Liberation Sans\",sans-serif}code{font-family:\"Liberation Mono\",monospace}"
    "li.c::marker{content:\"\xE2\x98\x91  \"}</style></head><body>"
    "<h1>Çalışma notları</h1><p>Şu <b>ığdır</b> <i>üzümü</i> güzel; office efficient.</p>"
    "<ul><li class=\"c\">İşaretli madde</li></ul><p><code>kod_satırı()</code></p>"
    "<p class=\"legend\">[1] Kaynak: yapay zekâ önerisi</p>"
    + std::string(40, ' ') + "<p>" + std::string(400, 'x') + "</p></body></html>";

// poppler's font list without the object numbers, which a rewritten file may change.
std::string fonts_of(const std::string& path) {
  std::string fonts;
  const std::string listing = run_tool("pdffonts '" + path + "'");
  for (std::size_t start = 0; start < listing.size();) {
    const std::size_t end = std::min(listing.find('\n', start), listing.size());
    fonts += listing.substr(start, std::min<std::size_t>(end - start, 72)) + "\n";
    start = end + 1;
  }
  return fonts;
}

TEST(PdfFonts, CutFontsDrawTheSamePagesAndText) {
  fakes::TempDir dir;
  const std::string whole_path = dir.path("whole.pdf");
  const std::string whole = print_to_pdf(kPage, whole_path);
  ASSERT_FALSE(whole.empty());
  const std::string cut_path = dir.path("cut.pdf");
  const std::string cut = subset_pdf_fonts(whole);
  write_file(cut_path, cut);

  EXPECT_TRUE(validate_pdf_output(cut).ok());
  // Several whole fonts weigh hundreds of kilobytes; what the page draws, a few dozen.
  EXPECT_GT(whole.size(), 300'000u);
  EXPECT_LT(cut.size(), whole.size() / 8) << whole.size() << " -> " << cut.size();

  const std::string fonts = fonts_of(cut_path);
  EXPECT_EQ(fonts, fonts_of(whole_path));
  for (const char* face : {"+LiberationSerif ", "+LiberationSerif-Bold ", "+LiberationSerif-Italic ",
                           "+LiberationSans ", "+LiberationMono "}) {
    EXPECT_NE(fonts.find(face), std::string::npos) << face << "\n" << fonts;
  }
  EXPECT_EQ(fonts.find("Type 3"), std::string::npos) << fonts;

  const std::string text = run_tool("pdftotext -enc UTF-8 '" + cut_path + "' -");
  EXPECT_EQ(text, run_tool("pdftotext -enc UTF-8 '" + whole_path + "' -"));
  EXPECT_NE(text.find("Çalışma notları"), std::string::npos) << text;

  // Every pixel of every page, drawn by poppler from each file.
  run_tool("pdftoppm -r 110 '" + whole_path + "' '" + dir.path("whole") + "'");
  run_tool("pdftoppm -r 110 '" + cut_path + "' '" + dir.path("cut") + "'");
  const std::string page = read_file(dir.path("whole-1.ppm"));
  ASSERT_GT(page.size(), 100'000u);
  EXPECT_TRUE(page == read_file(dir.path("cut-1.ppm")));
}

TEST(PdfFonts, WhatCannotBeReadComesBackAsItWas) {
  fakes::TempDir dir;
  const std::string whole = print_to_pdf(kPage, dir.path("whole.pdf"));
  // qpdf's plain form of the file, where a content stream's text can be changed in place: the
  // first text is shown in a font the page's resources do not name, so its glyphs cannot be told.
  run_tool("qpdf --qdf --object-streams=disable '" + dir.path("whole.pdf") + "' '" + dir.path("plain.pdf") + "'");
  std::string unknown_font = read_file(dir.path("plain.pdf"));
  const auto selection = unknown_font.find(" Tf\n");
  ASSERT_NE(selection, std::string::npos);
  const auto name = unknown_font.rfind("/F", selection);
  ASSERT_NE(name, std::string::npos);
  unknown_font[name + 1] = 'Z';
  ASSERT_NE(subset_pdf_fonts(read_file(dir.path("plain.pdf"))), read_file(dir.path("plain.pdf")));

  const std::vector<std::string> cases = {
      "",
      "Bu bir PDF değil.",
      whole.substr(0, whole.size() / 2),
      unknown_font,
  };
  for (const auto& bytes : cases) EXPECT_EQ(subset_pdf_fonts(bytes), bytes) << bytes.size();
}

}  // namespace
}  // namespace penwise

int main(int argc, char** argv) {
  gtk_init(nullptr, nullptr);
  g_main_context_acquire(g_main_context_default());
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
