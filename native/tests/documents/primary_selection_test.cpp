/*
 * Checks what the page is told about the primary selection and how long and how much a read of it
 * may take. The first two tests fill a shell::PrimarySelection by hand and compare the serialized
 * reply, so no display or real selection owner is needed. The last test turns the page's requested
 * wait into read bounds and checks the cap. Replies are compared as whole text, which fixes the
 * names and the order of their members too.
 */
#include "documents/primary_selection.h"

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace penwise {
namespace {

using Bytes = std::optional<std::string>;

TEST(PrimarySelectionReply, TakesUtf8OrUtf16MarkupByItsFirstBytesAndSaysWhenNothingOfferedWasReadable) {
  struct Case {
    const char* name;
    Bytes html;
    Bytes text;
    const char* reply;
    // Rows may leave this out because a selection normally has an owner; only the last row sets it
    // to false.
    bool owned = true;
  };
  // Texts with NUL bytes are given with their length, since a plain literal would end at the first
  // NUL. In the first UTF-16 row FF FE sets the byte order, FC 00 is U+00FC, and 3D D8 00 DE is
  // the pair D83D DE00, which joins to U+1F600. Without a mark, a NUL in the second byte means
  // little-endian and one in the first means big-endian. 5E 01 has neither, so that markup is
  // dropped and the text beside it is still delivered.
  const Case cases[] = {
      {"UTF-8 markup and text", "<b>\xC3\xBC</b>", "\xC3\xBC", R"({"own":false,"tooLarge":false,"late":false,"unreadable":false,"html":"<b>ü</b>","text":"ü"})"},
      {"markup after UTF-8's mark", "\xEF\xBB\xBF<i>a</i>", std::nullopt,
       R"({"own":false,"tooLarge":false,"late":false,"unreadable":false,"html":"<i>a</i>","text":null})"},
      {"little-endian UTF-16", std::string("\xFF\xFE<\0b\0>\0\xFC\0=\xD8\x00\xDE", 14), std::nullopt,
       R"({"own":false,"tooLarge":false,"late":false,"unreadable":false,"html":"<b>ü😀","text":null})"},
      {"big-endian UTF-16", std::string("\xFE\xFF\0<\0i\0>", 8), std::nullopt,
       R"({"own":false,"tooLarge":false,"late":false,"unreadable":false,"html":"<i>","text":null})"},
      {"little-endian UTF-16 without a mark, beside text", std::string("<\0b\0>\0\x31\x01", 8), "\xC4\xB1",
       R"({"own":false,"tooLarge":false,"late":false,"unreadable":false,"html":"<b>ı","text":"ı"})"},
      {"big-endian UTF-16 without a mark", std::string("\0\n\0<\0i\0>", 8), std::nullopt,
       R"({"own":false,"tooLarge":false,"late":false,"unreadable":false,"html":"\n<i>","text":null})"},
      {"UTF-8 ended by NULs", std::string("<b>a</b>\0\0", 10), std::nullopt,
       R"({"own":false,"tooLarge":false,"late":false,"unreadable":false,"html":"<b>a</b>","text":null})"},
      {"UTF-16 without a mark, beginning above U+00FF, beside text", std::string("\x5E\x01<\0b\0>\0", 8), "\xC5\x9E",
       R"({"own":false,"tooLarge":false,"late":false,"unreadable":false,"html":null,"text":"Ş"})"},
      {"UTF-32 without a mark", std::string("<\0\0\0b\0\0\0", 8), std::nullopt,
       R"({"own":false,"tooLarge":false,"late":false,"unreadable":true,"html":null,"text":null})"},
      {"invalid markup, valid text", "<b>\xC3</b>", "bir\niki",
       R"({"own":false,"tooLarge":false,"late":false,"unreadable":false,"html":null,"text":"bir\niki"})"},
      {"UTF-16 with an unpaired surrogate", std::string("\xFF\xFE\x00\xD8", 4), std::nullopt,
       R"({"own":false,"tooLarge":false,"late":false,"unreadable":true,"html":null,"text":null})"},
      {"UTF-16 cut inside a unit", std::string("\xFF\xFE<", 3), "\xFF",
       R"({"own":false,"tooLarge":false,"late":false,"unreadable":true,"html":null,"text":null})"},
      {"empty text", std::nullopt, "", R"({"own":false,"tooLarge":false,"late":false,"unreadable":false,"html":null,"text":""})"},
      {"nothing readable offered, or what was asked for refused", std::nullopt, std::nullopt,
       R"({"own":false,"tooLarge":false,"late":false,"unreadable":true,"html":null,"text":null})"},
      {"no owner", std::nullopt, std::nullopt,
       R"({"own":false,"tooLarge":false,"late":false,"unreadable":false,"html":null,"text":null})", false},
  };
  for (const auto& [name, html, text, reply, owned] : cases) {
    shell::PrimarySelection selection;
    selection.owned = owned;
    selection.html = html;
    selection.text = text;
    // "unreadable" is true only when there is an owner and neither markup nor text could be used.
    // Text of no length still counts as readable, and a selection without an owner is not an
    // error.
    EXPECT_EQ(boost::json::serialize(primary_selection_reply(selection)), reply) << name;
  }
}

TEST(PrimarySelectionReply, SaysWhenTheSelectionIsTheProgramsOwnTooLargeOrLate) {
  shell::PrimarySelection own;
  // The program's own selection has an owner as well, so both flags are set; its markup and text
  // are delivered like those of others.
  own.owned = own.own = true;
  own.html = "<b>a</b>";
  own.text = "a";
  EXPECT_EQ(boost::json::serialize(primary_selection_reply(own)),
            R"({"own":true,"tooLarge":false,"late":false,"unreadable":false,"html":"<b>a</b>","text":"a"})");
  shell::PrimarySelection large;
  // Both values stay absent here, yet "unreadable" must be false: the size already explains why
  // nothing came, and the late case below follows the same rule.
  large.owned = large.too_large = true;
  EXPECT_EQ(boost::json::serialize(primary_selection_reply(large)),
            R"({"own":false,"tooLarge":true,"late":false,"unreadable":false,"html":null,"text":null})");
  shell::PrimarySelection late;
  late.owned = late.late = true;
  EXPECT_EQ(boost::json::serialize(primary_selection_reply(late)),
            R"({"own":false,"tooLarge":false,"late":true,"unreadable":false,"html":null,"text":null})");
}

TEST(PrimaryReadBounds, AwaitTheOwnerNoLongerThanTheLongestReadHoweverLongThePageAsks) {
  struct Case {
    std::uint64_t within_ms;
    std::chrono::milliseconds awaited;
  };
  // A wait above the limit is shortened, not refused: the limit plus 1 gives the limit, while
  // 1,500 passes unchanged. The large rows catch a conversion made before the comparison. Cut to
  // 32 bits, 1 << 32 would become 0, and in a signed 64-bit count 1 << 63 would be negative and
  // the maximum would be -1.
  const Case cases[] = {
      {0, std::chrono::milliseconds(0)},
      {1'500, std::chrono::milliseconds(1'500)},
      {kLongestPrimaryReadMs, std::chrono::milliseconds(kLongestPrimaryReadMs)},
      {kLongestPrimaryReadMs + 1, std::chrono::milliseconds(kLongestPrimaryReadMs)},
      {std::uint64_t{1} << 32, std::chrono::milliseconds(kLongestPrimaryReadMs)},
      {std::uint64_t{1} << 63, std::chrono::milliseconds(kLongestPrimaryReadMs)},
      {std::numeric_limits<std::uint64_t>::max(), std::chrono::milliseconds(kLongestPrimaryReadMs)},
  };
  for (const auto& [within_ms, awaited] : cases) {
    const auto bounds = primary_read_bounds(within_ms);
    EXPECT_EQ(bounds.within, awaited) << within_ms;
    // The byte limits stay the same whatever wait was asked for, even a wait of 0.
    EXPECT_EQ(bounds.max_html_bytes, kMaxPrimaryMarkupBytes) << within_ms;
    EXPECT_EQ(bounds.max_text_bytes, kMaxPrimaryTextBytes) << within_ms;
  }
}

}  // namespace
}  // namespace penwise
