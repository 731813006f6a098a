/*
 * Wraps PCRE2 for searching and replacing in UTF-8 text. The constructor compiles the pattern
 * once; each find or for_each call then creates its own match data, because a match writes its
 * offsets there while the compiled pattern is only read. groups_of turns those offsets into pieces
 * of the subject, search rests on find, and replace_all on for_each.
 */
#include "platform/regex.h"

// Must come before the header, which uses it to map the generic pcre2_ names to the 8-bit library.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <stdexcept>

namespace penwise::platform {

struct Regex::Compiled {
  pcre2_code* code = nullptr;
  // Freeing null does nothing, so this also holds when the constructor throws after a failed
  // compile.
  ~Compiled() { pcre2_code_free(code); }
};

namespace {

struct MatchData {
  pcre2_match_data* data;
  explicit MatchData(const pcre2_code* code) : data(pcre2_match_data_create_from_pattern(code, nullptr)) {
    if (data == nullptr) throw std::bad_alloc();
  }
  ~MatchData() { pcre2_match_data_free(data); }
  MatchData(const MatchData&) = delete;
  MatchData& operator=(const MatchData&) = delete;
};

RegexMatch groups_of(std::string_view subject, const MatchData& match, int count) {
  const PCRE2_SIZE* offsets = pcre2_get_ovector_pointer(match.data);
  RegexMatch result;
  result.groups.reserve(static_cast<std::size_t>(count));
  for (int group = 0; group < count; ++group) {
    // Each group has a begin and an end offset, group 0 being the whole match: the pair 2, 5 gives
    // substr(2, 3). An unset group still takes a slot, which keeps indexes equal to group numbers.
    const PCRE2_SIZE begin = offsets[2 * group];
    if (begin == PCRE2_UNSET) {
      result.groups.emplace_back();
    } else {
      result.groups.emplace_back(subject.substr(begin, offsets[2 * group + 1] - begin));
    }
  }
  return result;
}

// The byte after the UTF-8 character that starts at `at`.
std::size_t next_character(std::string_view subject, std::size_t at) {
  // Steps over continuation bytes, 10xxxxxx in binary: from the start of the two bytes C3 A9 it
  // goes to 1 and then to 2.
  ++at;
  while (at < subject.size() && (static_cast<unsigned char>(subject[at]) & 0xC0) == 0x80) ++at;
  return at;
}

}  // namespace

Regex::Regex(std::string_view pattern) : compiled_(std::make_unique<Compiled>()) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  // Characters are UTF-8, classes such as \w and \d follow Unicode properties, and $ matches only
  // at the very end, not before a final newline.
  compiled_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                  PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY, &error, &offset, nullptr);
  if (compiled_->code == nullptr) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error, message, sizeof message);
    throw std::logic_error("regular expression does not compile at " + std::to_string(offset) + ": " +
                           reinterpret_cast<const char*>(message));
  }
  // The JIT is only faster; where it is unavailable the interpreter gives the same answers.
  pcre2_jit_compile(compiled_->code, PCRE2_JIT_COMPLETE);
}

// Defaulted here, where Compiled is a complete type, as deleting it requires. A moved-from Regex
// holds no pattern and must not be searched.
Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

bool Regex::search(std::string_view subject) const { return find(subject).has_value(); }

std::optional<RegexMatch> Regex::find(std::string_view subject, std::size_t from) const {
  const MatchData match(compiled_->code);
  const char* bytes = subject.empty() ? "" : subject.data();
  const int rc =
      pcre2_match(compiled_->code, reinterpret_cast<PCRE2_SPTR>(bytes), subject.size(), from, 0, match.data, nullptr);
  // Negative stands for no match and for errors alike, such as a subject that is not valid UTF-8.
  if (rc < 0) return std::nullopt;
  // The count comes from the pattern, not from rc, which leaves out unset groups at the end:
  // (a)|(b) on "a" gives rc 2, but three groups.
  return groups_of(subject, match, static_cast<int>(pcre2_get_ovector_count(match.data)));
}

void Regex::for_each(std::string_view subject, const std::function<bool(const RegexMatch&)>& visit) const {
  const MatchData match(compiled_->code);
  const int count = static_cast<int>(pcre2_get_ovector_count(match.data));
  const char* bytes = subject.empty() ? "" : subject.data();
  std::size_t from = 0;
  // Equality is allowed so that an empty match at the very end is found too.
  while (from <= subject.size()) {
    const int rc =
        pcre2_match(compiled_->code, reinterpret_cast<PCRE2_SPTR>(bytes), subject.size(), from, 0, match.data, nullptr);
    if (rc < 0) return;
    RegexMatch found = groups_of(subject, match, count);
    if (!visit(found)) return;
    const PCRE2_SIZE* offsets = pcre2_get_ovector_pointer(match.data);
    if (offsets[1] > offsets[0]) {
      from = offsets[1];
    } else if (offsets[1] < subject.size()) {
      // An empty match would be found again at the same place forever, so the search moves on one
      // whole character; starting inside one is an error in UTF mode.
      from = next_character(subject, offsets[1]);
    } else {
      return;
    }
  }
}

std::string Regex::replace_all(std::string_view subject, std::string_view replacement) const {
  std::string out;
  out.reserve(subject.size());
  std::size_t copied = 0;
  for_each(subject, [&](const RegexMatch& found) {
    // The offset is a pointer difference, so whole() has to point into subject itself. Replacing
    // digit runs in "a1b22" by "#" copies "a", then "b", and gives "a#b#". The replacement goes in
    // literally, with no group references expanded.
    const auto begin = static_cast<std::size_t>(found.whole().data() - subject.data());
    out.append(subject, copied, begin - copied);
    out.append(replacement);
    copied = begin + found.whole().size();
    return true;
  });
  out.append(subject, copied);
  return out;
}

}  // namespace penwise::platform
