/*
 * Checks a date-time text in one pass from left to right and works out the instant it names.
 * Reader holds the position; parse_rfc3339 asks it for one field after another and gives up with
 * nullopt at the first that does not fit. Once the whole text is read, days_from_civil turns the
 * date into a day count and the offset is subtracted to reach UTC. The leap-second check comes
 * last, because it needs that UTC value.
 */
#include "platform/rfc3339.h"

namespace penwise::platform {
namespace {

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool done() const { return at_ == text_.size(); }
  // Past the end this answers '\0', which is neither a digit nor a literal the parser asks for, so
  // a text cut short fails the next check without bounds tests at the call sites.
  char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }

  // Moves on only when the character matches, so a caller can try 'T' and then 't' at the same
  // position.
  bool literal(char c) {
    if (peek() != c) return false;
    ++at_;
    return true;
  }

  // Exactly `count` ASCII digits.
  std::optional<int> digits(int count) {
    int value = 0;
    for (int i = 0; i < count; ++i) {
      const char c = peek();
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
      ++at_;
    }
    return value;
  }

  bool is_digit() const { return peek() >= '0' && peek() <= '9'; }
  void skip() { ++at_; }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, int m, int d) {
  // Years are counted from March here, so January and February belong to the year before and a
  // leap day falls at the year's end.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  // Days since 1 March. For April the month index is 1, and (153 + 2) / 5 gives the 31 days of
  // March.
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The day of the month of a day counted from 1970-01-01.
int day_of_month(std::int64_t days) {
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  return static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
}

// Rounds down for a positive `b`, where plain division rounds toward zero: -1 by 86400 gives -1,
// so a second before 1970 falls on the previous day.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  return a >= 0 ? a / b : -((-a + b - 1) / b);
}

}  // namespace

std::optional<DateTime> parse_rfc3339(std::string_view text) {
  Reader in(text);
  const auto year = in.digits(4);
  if (!year || !in.literal('-')) return std::nullopt;
  const auto month = in.digits(2);
  if (!month || *month < 1 || *month > 12 || !in.literal('-')) return std::nullopt;
  const auto day = in.digits(2);
  // The month's range was checked above, which days_in_month relies on to index its table.
  if (!day || *day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;
  if (!in.literal('T') && !in.literal('t')) return std::nullopt;
  const auto hour = in.digits(2);
  if (!hour || *hour > 23 || !in.literal(':')) return std::nullopt;
  const auto minute = in.digits(2);
  if (!minute || *minute > 59 || !in.literal(':')) return std::nullopt;
  const auto second = in.digits(2);
  if (!second || *second > 60) return std::nullopt;

  std::uint32_t nanosecond = 0;
  if (in.literal('.')) {
    if (!in.is_digit()) return std::nullopt;
    // The first digit counts 100000000 ns, so ".5" gives 500000000. After nine digits the scale
    // reaches 0 and further digits add nothing.
    std::uint32_t scale = 100000000;
    while (in.is_digit()) {
      nanosecond += static_cast<std::uint32_t>(in.peek() - '0') * scale;
      scale /= 10;
      in.skip();
    }
  }

  int offset = 0;
  if (!in.literal('Z') && !in.literal('z')) {
    int sign;
    if (in.literal('+')) {
      sign = 1;
    } else if (in.literal('-')) {
      sign = -1;
    } else {
      return std::nullopt;
    }
    const auto offset_hour = in.digits(2);
    if (!offset_hour || *offset_hour > 23 || !in.literal(':')) return std::nullopt;
    const auto offset_minute = in.digits(2);
    if (!offset_minute || *offset_minute > 59) return std::nullopt;
    offset = sign * (*offset_hour * 60 + *offset_minute);
  }
  if (!in.done()) return std::nullopt;

  const std::int64_t local_seconds = days_from_civil(*year, *month, *day) * 86400 +
                                     *hour * 3600 + *minute * 60 + *second;
  const std::int64_t utc_seconds = local_seconds - std::int64_t{offset} * 60;
  if (*second == 60) {
    // A leap second follows 23:59:59 UTC on the last day of a month: the second after it,
    // counted without leap seconds, is midnight on the first day of a month.
    const std::int64_t days = floor_div(utc_seconds, 86400);
    // 2017-01-01T00:59:60+01:00 comes out as midnight UTC on 1 January and passes.
    if (utc_seconds - days * 86400 != 0 || day_of_month(days) != 1) return std::nullopt;
  }

  DateTime t;
  t.year = *year;
  t.month = *month;
  t.day = *day;
  t.hour = *hour;
  t.minute = *minute;
  t.second = *second;
  t.nanosecond = nanosecond;
  t.offset_minutes = offset;
  // The other fields keep the local time as written; a leap second shares this value with the
  // midnight after it.
  t.unix_seconds = utc_seconds;
  return t;
}

}  // namespace penwise::platform
