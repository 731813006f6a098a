// Test tool for the page's differential tests of saves: reads pairs of texts from stdin, a
// document id and the contents, each followed by a NUL byte, and prints one line per pair: "ok"
// when the back end's save check passes the contents in the format given as the only argument,
// else the check's sentence. Used for "html", whose pages never hold a NUL byte.

#include "documents/validation.h"

#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

namespace {

bool take(std::string_view& rest, std::string_view& text) {
  const std::size_t end = rest.find('\0');
  if (end == std::string_view::npos) return false;
  text = rest.substr(0, end);
  rest.remove_prefix(end + 1);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: save_request_verdict FORMAT < id NUL contents NUL ...\n", stderr);
    return 2;
  }
  const std::string_view format = argv[1];
  const std::string input{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  std::string_view rest(input);
  while (!rest.empty()) {
    std::string_view id;
    std::string_view contents;
    if (!take(rest, id) || !take(rest, contents)) {
      std::fputs("save_request_verdict: the last pair is not terminated by NUL bytes\n", stderr);
      return 2;
    }
    const auto verdict = penwise::validate_save_request(contents, format, id);
    std::printf("%s\n", verdict ? "ok" : verdict.error().c_str());
  }
  return 0;
}
