#include "documents/primary_selection.h"

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace penwise {
namespace {

using Bytes = std::optional<std::string>;

TEST(PrimarySelectionReply, TakesUtf8OrMarkedUtf16MarkupAndSaysWhenNothingOfferedWasReadable) {
  struct Case {
    const char* name;
    Bytes html;
    Bytes text;
    const char* reply;
  };
  const Case cases[] = {
      {"UTF-8 markup and text", "<b>\xC3\xBC</b>", "\xC3\xBC", R"({"own":false,"tooLarge":false,"unreadable":false,"html":"<b>ü</b>","text":"ü"})"},
      {"markup after UTF-8's mark", "\xEF\xBB\xBF<i>a</i>", std::nullopt,
       R"({"own":false,"tooLarge":false,"unreadable":false,"html":"<i>a</i>","text":null})"},
      {"little-endian UTF-16", std::string("\xFF\xFE<\0b\0>\0\xFC\0=\xD8\x00\xDE", 14), std::nullopt,
       R"({"own":false,"tooLarge":false,"unreadable":false,"html":"<b>ü😀","text":null})"},
      {"big-endian UTF-16", std::string("\xFE\xFF\0<\0i\0>", 8), std::nullopt,
       R"({"own":false,"tooLarge":false,"unreadable":false,"html":"<i>","text":null})"},
      {"invalid markup, valid text", "<b>\xC3</b>", "bir\niki",
       R"({"own":false,"tooLarge":false,"unreadable":false,"html":null,"text":"bir\niki"})"},
      {"UTF-16 with an unpaired surrogate", std::string("\xFF\xFE\x00\xD8", 4), std::nullopt,
       R"({"own":false,"tooLarge":false,"unreadable":true,"html":null,"text":null})"},
      {"UTF-16 cut inside a unit", std::string("\xFF\xFE<", 3), "\xFF",
       R"({"own":false,"tooLarge":false,"unreadable":true,"html":null,"text":null})"},
      {"empty text", std::nullopt, "", R"({"own":false,"tooLarge":false,"unreadable":false,"html":null,"text":""})"},
      {"nothing offered", std::nullopt, std::nullopt,
       R"({"own":false,"tooLarge":false,"unreadable":false,"html":null,"text":null})"},
  };
  for (const auto& [name, html, text, reply] : cases) {
    shell::PrimarySelection selection;
    selection.html = html;
    selection.text = text;
    EXPECT_EQ(boost::json::serialize(primary_selection_reply(selection)), reply) << name;
  }
}

TEST(PrimarySelectionReply, SaysWhenTheSelectionIsTheProgramsOwnOrTooLarge) {
  shell::PrimarySelection own;
  own.own = true;
  EXPECT_EQ(boost::json::serialize(primary_selection_reply(own)),
            R"({"own":true,"tooLarge":false,"unreadable":false,"html":null,"text":null})");
  shell::PrimarySelection large;
  large.too_large = true;
  EXPECT_EQ(boost::json::serialize(primary_selection_reply(large)),
            R"({"own":false,"tooLarge":true,"unreadable":false,"html":null,"text":null})");
}

}  // namespace
}  // namespace penwise
