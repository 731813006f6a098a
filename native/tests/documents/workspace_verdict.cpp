// Test tool for the page's differential test: reads workspace texts from stdin, each followed by
// a NUL byte (compact JSON never holds one), and prints one line per text: "ok" when the back
// end's workspace check passes it, else the check's sentence.

#include "documents/validation.h"

#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

int main() {
  const std::string input{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  std::string_view rest(input);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\0');
    if (end == std::string_view::npos) {
      std::fputs("workspace_verdict: the last text has no NUL terminator\n", stderr);
      return 2;
    }
    const auto verdict = penwise::validate_workspace(rest.substr(0, end));
    std::printf("%s\n", verdict ? "ok" : verdict.error().c_str());
    rest.remove_prefix(end + 1);
  }
  return 0;
}
