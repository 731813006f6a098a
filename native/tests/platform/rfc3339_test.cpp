/*
 * Checks parse_rfc3339 from both sides: one table pairs accepted texts with the instant, fraction
 * and offset they give, the other lists texts that must give no value. The instant is counted in
 * UTC, while the offset is kept beside it in minutes.
 */
#include "platform/rfc3339.h"

#include <gtest/gtest.h>

namespace penwise::platform {
namespace {

TEST(Rfc3339, ReadsTheInstant) {
  // The offset is subtracted to reach UTC: 12:30:45+03:00 is 09:30:45Z, so its seconds are 10800
  // fewer than those of 12:30:45Z. Likewise 23:59:59-23:59 is one second before the epoch plus
  // 86340, which gives 86339. A leap second shares its number with the midnight that follows, and
  // digits after the ninth of a fraction leave the nanosecond as it is.
  struct Case {
    const char* text;
    std::int64_t unix_seconds;
    std::uint32_t nanosecond;
    int offset_minutes;
  } cases[] = {
      {"1970-01-01T00:00:00Z", 0, 0, 0},
      {"2024-02-29T12:30:45.5+03:00", 1709199045, 500000000, 180},
      {"2024-02-29t12:30:45.123456789z", 1709209845, 123456789, 0},
      {"2024-02-29T12:30:45.1234567891234-00:00", 1709209845, 123456789, 0},
      {"1969-12-31T23:59:59-23:59", 86339, 0, -1439},
      {"0000-01-01T00:00:00Z", -62167219200, 0, 0},
      {"9999-12-31T23:59:59+23:59", 253402214459, 0, 1439},
      {"2016-12-31T23:59:60Z", 1483228800, 0, 0},          // a leap second
      {"2016-12-31T18:59:60-05:00", 1483228800, 0, -300},  // the same one, seen from New York
      {"2015-06-30T23:59:60.25Z", 1435708800, 250000000, 0},
  };
  for (const Case& c : cases) {
    const std::optional<DateTime> t = parse_rfc3339(c.text);
    // The assertion stops the test here, because the lines below dereference the value.
    ASSERT_TRUE(t.has_value()) << c.text;
    EXPECT_EQ(t->unix_seconds, c.unix_seconds) << c.text;
    EXPECT_EQ(t->nanosecond, c.nanosecond) << c.text;
    EXPECT_EQ(t->offset_minutes, c.offset_minutes) << c.text;
  }
  // Each field has a different value, so two swapped fields would show.
  const std::optional<DateTime> t = parse_rfc3339("2024-03-05T06:07:08Z");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->year, 2024);
  EXPECT_EQ(t->month, 3);
  EXPECT_EQ(t->day, 5);
  EXPECT_EQ(t->hour, 6);
  EXPECT_EQ(t->minute, 7);
  EXPECT_EQ(t->second, 8);
}

TEST(Rfc3339, RefusesEverythingElse) {
  // Besides the form, the calendar counts: the length of the month, the leap year rule for
  // centuries, and a second 60 only where UTC has the last second of a month.
  const char* refused[] = {
      "",
      "2024-02-29",                  // a date alone
      "2024-02-29T12:30:45",         // no offset
      "2024-02-29 12:30:45Z",        // a space for "T"
      "2024-02-29T12:30Z",           // no seconds
      "2024-2-29T12:30:45Z",         // one-digit month
      "24-02-29T12:30:45Z",
      "+2024-02-29T12:30:45Z",
      "2023-02-29T12:30:45Z",        // not a leap year
      "1900-02-29T00:00:00Z",        // not a leap year either
      "2024-04-31T00:00:00Z",
      "2024-00-10T00:00:00Z",
      "2024-13-10T00:00:00Z",
      "2024-01-00T00:00:00Z",
      "2024-01-01T24:00:00Z",
      "2024-01-01T23:60:00Z",
      "2024-01-01T23:59:61Z",
      "2024-01-01T12:00:60Z",        // a leap second at noon
      "2016-12-30T23:59:60Z",        // not the last day of a month
      "2016-12-31T23:59:60+01:00",   // 22:59:60 UTC
      "2024-01-01T00:00:00.Z",       // an empty fraction
      "2024-01-01T00:00:00,5Z",
      "2024-01-01T00:00:00+0100",
      "2024-01-01T00:00:00+01",
      "2024-01-01T00:00:00+24:00",
      "2024-01-01T00:00:00+01:60",
      "2024-01-01T00:00:00UTC",
      "2024-01-01T00:00:00Z ",
      " 2024-01-01T00:00:00Z",
      "2024-01-01T00:00:00Zx",
      "2024-01-01T00:00:00\xEF\xBC\xBA",
      "\xD9\xA2\xD9\xA0\xD9\xA2\xD9\xA4-01-01T00:00:00Z",  // Arabic-Indic digits
  };
  for (const char* text : refused) EXPECT_FALSE(parse_rfc3339(text).has_value()) << text;
}

}  // namespace
}  // namespace penwise::platform
