// Captures, iteration and replacement of the PCRE2 wrapper.

#include "platform/regex.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace penwise::platform {
namespace {

std::vector<std::string> all_matches(const Regex& regex, std::string_view subject) {
  std::vector<std::string> found;
  // Returning true asks for the next match; false would end the iteration.
  regex.for_each(subject, [&](const RegexMatch& match) {
    found.emplace_back(match.whole());
    return true;
  });
  return found;
}

TEST(Regex, CapturesAndUnsetGroups) {
  const Regex route("(?:^|[,;\\p{White_Space}])model=([^,;\\p{White_Space}]+)|(never)");
  const auto found = route.find("provider=openai; model=gpt-4o, cost=3");
  ASSERT_TRUE(found);
  // The leading space belongs to the match because the first group consumes the separator; only
  // group 1 holds the bare value.
  EXPECT_EQ(found->whole(), " model=gpt-4o");
  // Index 0 is the whole match, and the untaken alternative still has its entry, without a value.
  ASSERT_EQ(found->groups.size(), 3u);
  EXPECT_EQ(found->groups[1], "gpt-4o");
  EXPECT_FALSE(found->groups[2]);
  EXPECT_FALSE(route.find("mymodel=x"));
}

TEST(Regex, FindFromAnOffsetSeesTheTextBefore) {
  const Regex word_start("(?<![\\p{L}\\p{N}_])[a-z]+");
  const std::string subject = "şirket ab";
  // From the byte after "ş" the look-behind still sees the letter.
  const auto found = word_start.find(subject, 2);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->whole(), "ab");
}

TEST(Regex, IterationMovesPastEmptyMatchesByWholeCharacters) {
  EXPECT_EQ(all_matches(Regex("[\\p{L}\\p{N}]"), "a1 ğ-٣"), (std::vector<std::string>{"a", "1", "ğ", "٣"}));
  // The empty match before "ğ" moves on by both its bytes, then "x" matches, then the empty end.
  EXPECT_EQ(all_matches(Regex("x*"), "ğx"), (std::vector<std::string>{"", "x", ""}));
  std::size_t visited = 0;
  // The second call returns false, so two of the four matches are visited.
  Regex("a").for_each("aaaa", [&](const RegexMatch&) { return ++visited < 2; });
  EXPECT_EQ(visited, 2u);
  EXPECT_TRUE(all_matches(Regex("a"), "").empty());
}

TEST(Regex, ReplaceAllTakesTheReplacementLiterally) {
  EXPECT_EQ(Regex("[0-9]+").replace_all("a1b22c333", "$1"), "a$1b$1c$1");
  // The second match takes the final full stop too, since the class excludes only spaces.
  EXPECT_EQ(Regex("(?i)www\\.[^ ]+").replace_all("Bkz. WWW.örnek.com ve www.x.tr.", ""), "Bkz.  ve ");
  EXPECT_EQ(Regex("q").replace_all("abc", "-"), "abc");
  EXPECT_EQ(Regex("x*").replace_all("ab", "-"), "-a-b-");
}

TEST(Regex, TextThatIsNoUtf8NeverMatches) {
  // The "a" stands before the bad byte, yet the subject is refused as a whole.
  EXPECT_FALSE(Regex("a").search("a\xff"));
  EXPECT_EQ(Regex("a").replace_all("a\xff", "b"), "a\xff");
  EXPECT_THROW(Regex("("), std::logic_error);
}

}  // namespace
}  // namespace penwise::platform
