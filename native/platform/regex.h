#pragma once

// Regular expressions through PCRE2, always with Unicode-aware classes (\d, \w, \s, \b and case
// folding follow Unicode) and "$" matching only at the very end of the subject.

#include <memory>
#include <string_view>

namespace penwise::platform {

class Regex {
 public:
  // Compiles a fixed pattern of the program; a pattern that does not compile is a programming
  // error and throws std::logic_error.
  explicit Regex(std::string_view pattern);
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;

  // True when the pattern matches somewhere in `subject` (anchor it with ^ and $ for a whole
  // match). A subject that is not valid UTF-8, or that would run past the engine's limits, does not
  // match.
  bool search(std::string_view subject) const;

 private:
  struct Compiled;
  std::unique_ptr<Compiled> compiled_;
};

}  // namespace penwise::platform
