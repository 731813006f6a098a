#pragma once

// Regular expressions through PCRE2, always with Unicode-aware classes (\d, \w, \s, \b and case
// folding follow Unicode) and "$" matching only at the very end of the subject. Patterns the page
// checks as well avoid \d, \b and \s, whose meaning differs between PCRE2 and JavaScript: they
// spell out [0-9], a look-behind and \p{White_Space} instead.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace penwise::platform {

// One match: the whole match first, then each capturing group (empty when the group took no part).
struct RegexMatch {
  std::vector<std::optional<std::string_view>> groups;

  std::string_view whole() const { return *groups.front(); }
};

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

  // The first match that starts at byte `from` or later; look-behinds see the text before `from`.
  // `from` must lie on a character boundary.
  std::optional<RegexMatch> find(std::string_view subject, std::size_t from = 0) const;

  // Every match from left to right, none overlapping; an empty match moves the search on by one
  // character. Stops early when `visit` answers false.
  void for_each(std::string_view subject, const std::function<bool(const RegexMatch&)>& visit) const;

  // `subject` with every match replaced by `replacement`, taken literally.
  std::string replace_all(std::string_view subject, std::string_view replacement) const;

 private:
  struct Compiled;
  std::unique_ptr<Compiled> compiled_;
};

}  // namespace penwise::platform
