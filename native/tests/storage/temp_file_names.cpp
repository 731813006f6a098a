// Test tool for the window tests that look into the profile directory:
//   temp_file_names [--target TARGET]... NAME...
// prints one line per NAME: "temporary" when the file store gives that name to the temporary file
// of a write to one of the targets (with none, to any target, in every form the store ever gave),
// else "other".

#include "platform/fs.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
  std::vector<std::string_view> targets;
  std::vector<std::string_view> names;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--target" && i + 1 < argc) {
      targets.push_back(argv[++i]);
    } else {
      names.push_back(argument);
    }
  }
  const auto temporary = [&targets](std::string_view name) {
    if (targets.empty()) return penwise::platform::is_temp_file_name(name, std::nullopt);
    return std::any_of(targets.begin(), targets.end(),
                       [name](std::string_view target) { return penwise::platform::is_temp_file_name(name, target); });
  };
  for (const std::string_view name : names) std::puts(temporary(name) ? "temporary" : "other");
  return 0;
}
