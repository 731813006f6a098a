// The print page's envelope check and the policy tag the back end inserts.

#include "export/print_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace penwise {
namespace {

// The default page passes the check, so each test varies only the language or the body to reach
// one rule at a time.
std::string page(const std::string& lang, const std::string& body = "<p>Şu</p>") {
  return "<!doctype html><html lang=\"" + lang + "\"><head><title>t</title></head><body>" + body + "</body></html>";
}

TEST(CheckPrintHtml, InsertsThePolicyRightAfterTheHead) {
  const std::string html = page("tr");
  const auto checked = check_print_html(html);
  ASSERT_TRUE(checked.ok()) << checked.error();
  const std::string head = "<!doctype html><html lang=\"tr\"><head>";
  EXPECT_EQ(*checked, head + std::string(kPrintCspTag) + html.substr(head.size()));
  // Given the equality above, this pins the policy tag's length at 263 bytes, so a change to the
  // tag's text that alters its length must update this number too.
  EXPECT_EQ(checked->size(), html.size() + 263);
}

TEST(CheckPrintHtml, RefusesEveryOtherEnvelope) {
  // Most entries break a single rule: a byte after the closing tag, an underscore, 17 bytes where
  // 16 pass. The explicit length 3 keeps the NUL byte in the string, and the body of
  // kMaxPrintHtmlBytes exceeds the limit once the envelope is added.
  const std::vector<std::string> refused = {
      page("tr") + "\n",
      page("tr_TR"),
      page(std::string(17, 'a')),
      page(""),
      page("tr\"x"),
      "<!DOCTYPE html><html lang=\"tr\"><head></head><body></body></html>",
      "<!doctype html><html lang='tr'><head></head><body></body></html>",
      "<!doctype html><html lang=\"tr\"><body></body></html>",
      page("tr", std::string("a\0b", 3)),
      page("tr", std::string(kMaxPrintHtmlBytes, 'x')),
      "</body></html>",
  };
  for (const auto& html : refused) {
    const auto checked = check_print_html(html);
    // Stops before error() is read from a passing result; the cut to 80 bytes keeps the oversized
    // page out of the failure message.
    ASSERT_FALSE(checked.ok()) << html.substr(0, 80);
    EXPECT_EQ(checked.error(), kPrintFailed);
  }
}

TEST(CheckPrintHtml, AcceptsTagsUpToSixteenBytesOfLettersDigitsAndHyphens) {
  for (const std::string& lang : std::vector<std::string>{"und", "zh-Hant-TW", std::string(16, 'x'), "a"}) {
    EXPECT_TRUE(check_print_html(page(lang)).ok()) << lang;
  }
}

}  // namespace
}  // namespace penwise
