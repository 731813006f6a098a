#pragma once

// RFC 3339 date-time texts (section 5.6), read strictly:
//   YYYY-MM-DD "T" hh:mm:ss [ "." one or more digits ] ( "Z" | ("+" / "-") hh:mm )
// "t" and "z" may stand for "T" and "Z" as the RFC allows; nothing may precede or follow. The day
// must exist in its month (leap years included), hours run 00-23, minutes 00-59, seconds 00-59, and
// a leap second 60 only at 23:59:60 UTC on the last day of a month. Offsets run from -23:59 to
// +23:59; "-00:00" (offset unknown) is accepted. Fractions longer than nanoseconds are cut.

#include <cstdint>
#include <optional>
#include <string_view>

namespace penwise::platform {

struct DateTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::uint32_t nanosecond = 0;
  int offset_minutes = 0;     // east of UTC
  std::int64_t unix_seconds = 0;  // the instant in UTC, whole seconds since 1970-01-01T00:00:00Z
};

std::optional<DateTime> parse_rfc3339(std::string_view text);

}  // namespace penwise::platform
