// Test tool for the end-to-end PDF export: reads a file's bytes from stdin and prints "ok" when
// the back end's PDF output check passes them, else the check's sentence.

#include "export/pdf_storage.h"

#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

int main() {
  const std::string bytes{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  const auto verdict = penwise::validate_pdf_output(bytes);
  std::printf("%s\n", verdict ? "ok" : verdict.error().c_str());
  return 0;
}
