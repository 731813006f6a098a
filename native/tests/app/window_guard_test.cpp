/*
 * Checks the two decisions that tie local document access to one window and one page. The first
 * test runs a table of addresses through is_app_page_url and allow_navigation, which must answer
 * alike. The second gives require_main_window a window label together with an address, and both
 * must match before it passes. The tables are literal and the tests share no state.
 */
#include "app/window_guard.h"

#include <gtest/gtest.h>

namespace penwise {
namespace {

// Only three spellings pass. Variants that a URL parser could treat as equal, such as an
// upper-case scheme or host, an added port or a fragment, are refused, and so are the empty
// address and about:blank.
TEST(WindowGuard, OwnPageAddressesAreExactlyTheAssetRootAndIndex) {
  struct Case {
    const char* address;
    bool own;
  } cases[] = {
      {"penwise://localhost", true},
      {"penwise://localhost/", true},
      {"penwise://localhost/index.html", true},
      {"penwise://localhost/index.html#top", false},
      {"penwise://localhost/index.html?x=1", false},
      {"penwise://localhost/index.html/", false},
      {"penwise://localhost//", false},
      {"penwise://localhost:80/", false},
      {"penwise://user@localhost/", false},
      {"penwise://localhost/app.js", false},
      {"penwise://LOCALHOST/", false},
      {"PENWISE://localhost/", false},
      {"penwise://other/", false},
      {"http://localhost/", false},
      {"https://localhost/index.html", false},
      {"http://127.0.0.1/index.html", false},
      {"", false},
      {"about:blank", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_app_page_url(c.address), c.own) << c.address;
  // Navigation is held to the same table, so the window cannot be sent to an address that is not
  // its own page.
  for (const auto& c : cases) EXPECT_EQ(allow_navigation(c.address), c.own) << c.address;
}

TEST(WindowGuard, GuardWantsTheWindowMainShowingTheOwnPage) {
  struct Case {
    const char* label;
    const char* address;
    bool passes;
  } cases[] = {
      {"main", "penwise://localhost/index.html", true},
      {"main", "penwise://localhost", true},
      {"Main", "penwise://localhost/index.html", false},
      {"main ", "penwise://localhost/index.html", false},
      {"mai", "penwise://localhost/index.html", false},
      {"other", "penwise://localhost/index.html", false},
      {"main", "penwise://localhost/index.html?q", false},
      {"main", "https://example.com/", false},
      {"main", "", false},
  };
  // A wrong label fails even with a good address, and the reverse. "Main", "main " and "mai" show
  // that case, trailing space and prefix all count.
  for (const auto& c : cases) {
    const auto result = require_main_window(c.label, c.address);
    EXPECT_EQ(result.ok(), c.passes) << c.label << " " << c.address;
    if (!result.ok()) {
      EXPECT_EQ(result.error(), "Bu pencerenin yerel belge erişimi yok.");
    }
  }
}

}  // namespace
}  // namespace penwise
