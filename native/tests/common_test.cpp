/*
 * Checks the small shared helpers against fixed inputs: UTF-16 length counting, strict UTF-8
 * validation, digests, base64 forms and UUIDs, and the Result type that carries either a value or
 * an error sentence. The tests share no state and can run in any order.
 */
#include "platform/crypto.h"
#include "shell/result.h"
#include "src/utf16.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace penwise {
namespace {

TEST(Utf16, LengthCountsSurrogatePairsForAstralCharacters) {
  struct Case {
    std::string text;
    std::size_t units;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"çğıöşü", 6},        // two-byte sequences
      {"日本語", 3},         // three-byte sequences
      {"😀", 2},             // one astral character
      {"a😀b𝔸", 6},
      {"\xEF\xBF\xBF", 1},   // U+FFFF, the last single unit
      {"\xF0\x90\x80\x80", 2},  // U+10000, the first pair
  };
  for (const auto& c : cases) {
    // The count is in UTF-16 units, not bytes or characters: "a😀b𝔸" gives 1 + 2 + 1 + 2 = 6.
    EXPECT_EQ(utf16_length(c.text), c.units) << c.text;
    EXPECT_TRUE(is_valid_utf8(c.text)) << c.text;
  }
}

TEST(Utf16, StrictUtf8RefusesMalformedSequences) {
  const std::string bad[] = {
      "\x80",              // lone continuation
      "\xC0\xAF",          // overlong "/"
      "\xC3",              // truncated
      "\xE0\x80\xAF",      // overlong three-byte
      "\xED\xA0\x80",      // surrogate U+D800
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "\xF5\x80\x80\x80",  // invalid lead
      "a\xE2\x82",         // truncated at the end
  };
  for (const auto& text : bad) EXPECT_FALSE(is_valid_utf8(text)) << testing::PrintToString(text);
}

TEST(Crypto, KnownDigestsAndEncodings) {
  EXPECT_EQ(platform::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The bytes FB FF split into the six-bit groups 62, 63 and 60, which select "+", "/" and "8".
  // The URL form swaps the first two for "-" and "_" and drops the padding.
  EXPECT_EQ(platform::base64_standard("\xfb\xff"), "+/8=");
  EXPECT_EQ(platform::base64url_unpadded("\xfb\xff"), "-_8");
  EXPECT_EQ(platform::base64url_unpadded(""), "");
}

TEST(Crypto, UuidsAreVersion4AndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string id = platform::uuid_v4();
    ASSERT_EQ(id.size(), 36u);
    // Groups of 8 and 4 digits with their hyphens put the version digit at index 14, and the
    // variant digit follows at 19.
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(Result, CarriesAValueOrASentence) {
  Result<int> good = 5;
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 5);
  Result<int> bad = fail("Dosya okunamadı.");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "Dosya okunamadı.");
  Result<void> done;
  EXPECT_TRUE(done.ok());
  Result<void> refused = fail("Hayır.");
  EXPECT_EQ(refused.error(), "Hayır.");
}

}  // namespace
}  // namespace penwise
