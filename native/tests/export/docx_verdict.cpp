// Test tool for the end-to-end DOCX exports: prints one line per file named on the command line,
// "ok" when the back end's DOCX check passes its bytes, else the check's sentence.

#include "export/docx_storage.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::ifstream file(argv[i], std::ios::binary);
    if (!file) {
      std::fprintf(stderr, "docx_verdict: cannot read %s\n", argv[i]);
      return 2;
    }
    const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    const auto verdict = penwise::check_docx_archive(bytes);
    std::printf("%s\n", verdict ? "ok" : verdict.error().c_str());
  }
  return 0;
}
