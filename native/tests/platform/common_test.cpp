/*
 * Checks the UTF-8, white-space and crypto helpers against literal tables, a published signature
 * vector and, for UTF-16 lengths, GLib's own conversion. The tests share no state and may run in
 * any order. Where two helpers are opposites or one bounds the other, they are checked together:
 * base64 text goes back through the strict decoder, repaired text through the strict UTF-8 check,
 * and code points read from a string are appended to rebuild it.
 */
#include "platform/crypto.h"
#include "platform/text.h"
#include "platform/utf16.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

namespace penwise {
namespace {

TEST(Utf16, LengthCountsSurrogatePairsForAstralCharacters) {
  // units counts UTF-16 code units, not bytes or characters: "a😀b𝔸" has four characters but 1 + 2
  // + 1 + 2 = 6 units.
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
    EXPECT_EQ(platform::utf16_length(c.text), c.units) << c.text;
    EXPECT_TRUE(platform::is_valid_utf8(c.text)) << c.text;
  }
}

// Counted eight bytes at a time: every length and every position of each kind of sequence around
// the word boundaries, against GLib's own conversion.
TEST(Utf16, LengthAgreesWithAConversionAtEveryOffset) {
  // Sequences of one to four bytes, plus U+FFFF and U+10FFFF, the highest code points of three and
  // four bytes.
  const std::string pieces[] = {"a", "ç", "語", "😀", "\xEF\xBF\xBF", "\xF4\x8F\xBF\xBF"};
  // The lead shifts the first piece through the offsets of a word. With lead 7, a four-byte
  // character fills bytes 7 to 10 and straddles the first boundary; lead 8 puts a full ASCII word
  // in front.
  for (std::size_t lead = 0; lead < 9; ++lead) {
    for (const auto& piece : pieces) {
      std::string text(lead, 'x');
      for (int repeat = 0; repeat < 5; ++repeat) {
        text += piece;
        glong units = 0;
        // GLib returns null for malformed input, and otherwise a buffer the caller must free. The
        // count in units leaves out the terminating zero.
        gunichar2* converted = g_utf8_to_utf16(text.data(), static_cast<glong>(text.size()), nullptr, &units, nullptr);
        ASSERT_NE(converted, nullptr) << text;
        g_free(converted);
        EXPECT_EQ(platform::utf16_length(text), static_cast<std::size_t>(units)) << text;
      }
    }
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
  // PrintToString escapes the bytes, since malformed text may not print readably.
  for (const auto& text : bad) EXPECT_FALSE(platform::is_valid_utf8(text)) << testing::PrintToString(text);
}

TEST(Utf16, LossyConversionReplacesEachMaximalSubpart) {
  // F0 9F 98 is a proper start of a four-byte sequence, so its three bytes give one U+FFFD. After
  // ED only 80 to 9F may follow, so ED, A0 and 80 give one each. The literals are split before "b"
  // because a hex escape would take it in as another digit.
  struct Case {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"a\xC3\xA7\xF0\x9F\x98\x80", "a\xC3\xA7\xF0\x9F\x98\x80"},
      {"\xFF", "\xEF\xBF\xBD"},
      {"a\xF0\x9F\x98" "b", "a\xEF\xBF\xBD" "b"},          // a truncated sequence is one subpart
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},          // an overlong lead starts none
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // nor does a surrogate
      {"\xE2\x82", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::to_valid_utf8(c.bytes), c.text) << testing::PrintToString(c.bytes);
    EXPECT_TRUE(platform::is_valid_utf8(platform::to_valid_utf8(c.bytes)));
  }
}

TEST(Text, CodePointsAndWhiteSpace) {
  const std::string text = "a\xC3\xA7\xE2\x80\x83\xF0\x9F\x98\x80";  // a, ç, EM SPACE, U+1F600
  // A byte offset that each call moves past the sequence it read: 0, 1, 3, 6, then 10, the size of
  // the text.
  std::size_t at = 0;
  EXPECT_EQ(platform::next_code_point(text, at), U'a');
  EXPECT_EQ(platform::next_code_point(text, at), U'\u00E7');
  EXPECT_EQ(platform::next_code_point(text, at), U'\u2003');
  EXPECT_EQ(platform::next_code_point(text, at), U'\U0001F600');
  EXPECT_EQ(at, text.size());

  struct Case {
    std::string text;
    std::string trimmed;
  } cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"\xC2\x85\xC2\xA0x y\xE1\x9A\x80\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80",
       "x y"},
      {"\xE2\x80\x8B" "a\xE2\x80\x8B", "\xE2\x80\x8B" "a\xE2\x80\x8B"},  // U+200B is no white space
      {"\xEF\xBB\xBF" "a", "\xEF\xBB\xBF" "a"},                      // nor is U+FEFF
      {" \xC3\xA7 ", "\xC3\xA7"},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::trim_white_space(c.text), c.trimmed) << c.text;
  // The page's trim: U+0085 is no white space there, U+FEFF is.
  EXPECT_EQ(platform::trim_script_white_space("\xEF\xBB\xBF\xC2\xA0" "a b\t\xE3\x80\x80"), "a b");
  EXPECT_EQ(platform::trim_script_white_space("\xC2\x85" "a "), "\xC2\x85" "a");

  std::string encoded;
  // Encoding the four code points must give back the same ten bytes.
  for (const char32_t c : {U'a', U'\u00E7', U'\u2003', U'\U0001F600'}) platform::append_code_point(encoded, c);
  EXPECT_EQ(encoded, text);

  // Counts are in code points, so 2 keeps three bytes here. A count beyond the end, 9 of 4,
  // returns the whole text.
  EXPECT_EQ(platform::first_code_points(text, 2), "a\xC3\xA7");
  EXPECT_EQ(platform::first_code_points(text, 4), text);
  EXPECT_EQ(platform::first_code_points(text, 9), text);
  // Only ASCII letters change; the bytes of U+0130 stay as they are.
  EXPECT_EQ(platform::ascii_lower("PeNW \xC4\xB0"), "penw \xC4\xB0");
}

TEST(Crypto, KnownDigestsAndEncodings) {
  EXPECT_EQ(platform::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // FB FF splits into the six-bit values 62, 63 and 60, which are "+", "/" and "8". The URL form
  // puts "-" and "_" for the first two and drops the padding.
  EXPECT_EQ(platform::base64_standard("\xfb\xff"), "+/8=");
  EXPECT_EQ(platform::base64url_unpadded("\xfb\xff"), "-_8");
  EXPECT_EQ(platform::base64url_unpadded(""), "");
}

TEST(Crypto, StrictBase64DecodingRoundTripsAndRefusesLooseText) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  for (std::size_t length = 0; length <= 6; ++length) {
    // Lengths 0 to 6 reach each padding case at least twice, with byte values above 127. Length 0
    // must decode to an empty string, not to a refusal.
    const std::string bytes = all.substr(250 - length, length);
    EXPECT_EQ(platform::decode_base64_standard(platform::base64_standard(bytes)), bytes) << length;
  }
  EXPECT_EQ(platform::decode_base64_standard(platform::base64_standard(all)), all);
  EXPECT_EQ(platform::decode_base64_standard("+/8="), "\xfb\xff");
  EXPECT_EQ(platform::decode_base64_standard("YWJj"), "abc");
  // Besides missing or misplaced padding and foreign characters, leftover bits must be zero: in
  // "+/9=" the "9" is 61, binary 111101, whose last two bits belong to no byte, so only "+/8=" is
  // accepted for FB FF.
  for (const std::string_view loose : {"+/8", "+/8=\n", "+/ 8", "+/9=", "+w==x", "A=A=", "====", "-_8=", "+/8==", "AB==",
                                       "YQ", "YQ=", "YR==", "Y===", "Y=Q=", "YWJjYQ==YWJj"}) {
    EXPECT_FALSE(platform::decode_base64_standard(loose)) << loose;
  }
}

TEST(Crypto, Ed25519VerifiesTheFirstVectorOfRfc8032) {
  // Reads two hex digits as one byte, "d7" as 0xD7, so the text needs an even number of digits.
  const auto bytes = [](std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return out;
  };
  const std::string key = bytes("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  std::string signature = bytes(
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
  EXPECT_TRUE(platform::ed25519_verify(key, "", signature));
  EXPECT_FALSE(platform::ed25519_verify(key, "x", signature));
  // Inputs one byte short must give false like any other mismatch.
  EXPECT_FALSE(platform::ed25519_verify(key.substr(1), "", signature));
  EXPECT_FALSE(platform::ed25519_verify(key, "", signature.substr(1)));
  // Flips one bit in place, so this check has to come after those that need the intact signature.
  signature[10] = static_cast<char>(signature[10] ^ 1);
  EXPECT_FALSE(platform::ed25519_verify(key, "", signature));
}

TEST(Crypto, UuidsAreVersion4AndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string id = platform::uuid_v4();
    ASSERT_EQ(id.size(), 36u);
    // With hyphens at 8, 13, 18 and 23, index 14 is the version digit and index 19 holds the
    // variant, whose top bits 10 leave 8, 9, a or b.
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace penwise
