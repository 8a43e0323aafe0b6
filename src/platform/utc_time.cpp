/*
 * Turns civil dates into seconds counted from the year 1 and back, and writes such times as text.
 * The calendar work is left to std::chrono, whose days count from 1970, so kEpochShiftDays is
 * added on the way in and subtracted on the way out. The text forms all start from dateTime, which
 * rebuilds the date only when the day changes and the clock only when the second changes; each
 * form then appends its own fraction and the Z.
 */
#include "platform/utc_time.hpp"

#include <chrono>
#include <cstring>
#include <limits>

namespace tw {
namespace {

using std::chrono::days;
using std::chrono::sys_days;

constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kNanosPerSecond = 1'000'000'000;

// Days from 0001-01-01 to 1970-01-01.
const int64_t kEpochShiftDays =
    -sys_days(std::chrono::year{1} / std::chrono::January / 1).time_since_epoch().count();

// Division that rounds down, where / rounds toward zero. Second -1 thus belongs to day -1, which
// leaves 86399 as its second of the day instead of a negative one.
int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Writes just the last two digits, zero-filled: 7 gives 07, and 123 would give 23.
char* put2(char* p, unsigned v) {
  p[0] = char('0' + v / 10 % 10);
  p[1] = char('0' + v % 10);
  return p + 2;
}

// "YYYY-MM-DDT" of a civil date; years beyond four digits get all their digits.
char* putDate(char* p, const CivilTime& c) {
  int64_t y = c.year;
  if (y < 0) {
    *p++ = '-';
    y = -y;
  }
  if (y > 9999) {
    char digits[24];
    int n = 0;
    while (y > 0) {
      digits[n++] = char('0' + y % 10);
      y /= 10;
    }
    while (n > 0) *p++ = digits[--n];
  } else {
    p = put2(p, unsigned(y / 100));
    p = put2(p, unsigned(y % 100));
  }
  *p++ = '-';
  p = put2(p, c.month);
  *p++ = '-';
  p = put2(p, c.day);
  *p++ = 'T';
  return p;
}

}  // namespace

UtcTime UtcTime::fromCivil(int year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                           unsigned second) {
  // A day past the month's end rolls over rather than failing: 30 February 2023 counts as 2 March.
  auto ymd = std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day};
  int64_t d = sys_days(ymd).time_since_epoch().count() + kEpochShiftDays;
  return UtcTime{d * kSecondsPerDay + hour * 3600 + minute * 60 + second, 0};
}

UtcTime UtcTime::plusNanos(int64_t ns) const {
  // Quotient and remainder separately: rebuilding the remainder would overflow at INT64_MIN.
  int64_t secs = ns / kNanosPerSecond;
  int64_t rest = ns % kNanosPerSecond;
  if (rest < 0) {
    rest += kNanosPerSecond;
    --secs;
  }
  rest += nanos;
  // Both addends are below one second, so one carry is enough. Adding -1 ns to 5 ns: rest becomes
  // 999999999 with secs -1, the sum 1000000004 carries, and the result is 4 ns in the same second.
  if (rest >= kNanosPerSecond) {
    rest -= kNanosPerSecond;
    ++secs;
  }
  return UtcTime{seconds + secs, uint32_t(rest)};
}

CivilTime toCivil(UtcTime t) {
  int64_t d = floorDiv(t.seconds, kSecondsPerDay);
  int64_t s = t.seconds - d * kSecondsPerDay;
  std::chrono::year_month_day ymd{sys_days(days(d - kEpochShiftDays))};
  return CivilTime{int(ymd.year()),
                   unsigned(ymd.month()),
                   unsigned(ymd.day()),
                   unsigned(s / 3600),
                   unsigned(s / 60 % 60),
                   unsigned(s % 60),
                   t.nanos};
}

int64_t millisToNanos(double ms) {
  double p = ms * 1e6;
  // Written as a negated range so that NaN fails it too. 2^63 itself is excluded because the
  // conversion below is undefined for values int64_t cannot hold.
  if (!(p >= -0x1p63 && p < 0x1p63)) return std::numeric_limits<int64_t>::min();
  return int64_t(p);
}

char* TimeFormatter::dateTime(char* out, UtcTime t) {
  if (t.seconds != second_) {
    int64_t d = floorDiv(t.seconds, kSecondsPerDay);
    if (d != day_) {
      day_ = d;
      dateLen_ = int(putDate(date_, toCivil(UtcTime{d * kSecondsPerDay, 0})) - date_);
    }
    std::memcpy(stamp_, date_, size_t(dateLen_));
    char* p = stamp_ + dateLen_;
    unsigned s = unsigned(t.seconds - d * kSecondsPerDay);
    p = put2(p, s / 3600);
    *p++ = ':';
    p = put2(p, s / 60 % 60);
    *p++ = ':';
    stampLen_ = int(put2(p, s % 60) - stamp_);
    second_ = t.seconds;
  }
  // `out` has room for the whole stamp buffer; what lies past the stamp is overwritten later.
  static_assert(sizeof stamp_ == kCopyRoom);
  std::memcpy(out, stamp_, kCopyRoom);
  return out + stampLen_;
}

char* TimeFormatter::seconds(char* out, UtcTime t) {
  char* p = dateTime(out, t);
  *p++ = 'Z';
  return p;
}

char* TimeFormatter::nanos(char* out, UtcTime t) {
  char* p = dateTime(out, t);
  uint32_t n = t.nanos;
  if (n != 0) {
    *p++ = '.';
    // All nine digits, then the trailing zeros dropped.
    for (int i = 8; i >= 0; --i) {
      p[i] = char('0' + n % 10);
      n /= 10;
    }
    // n was not zero, so some digit stops the trimming: 500000000 shrinks to 5, and 1000 to
    // 000001.
    int width = 9;
    while (p[width - 1] == '0') --width;
    p += width;
  }
  *p++ = 'Z';
  return p;
}

char* TimeFormatter::millis(char* out, UtcTime t) {
  char* p = dateTime(out, t);
  // Dividing truncates, so 999999999 ns gives 999 and never has to carry into the stamp already
  // written.
  unsigned ms = t.nanos / 1'000'000;
  *p++ = '.';
  *p++ = char('0' + ms / 100);
  p = put2(p, ms % 100);
  *p++ = 'Z';
  return p;
}

char* formatTimeSeconds(char* out, UtcTime t) {
  return TimeFormatter().seconds(out, t);
}
char* formatTimeNanos(char* out, UtcTime t) {
  return TimeFormatter().nanos(out, t);
}
char* formatTimeMillis(char* out, UtcTime t) {
  return TimeFormatter().millis(out, t);
}

}  // namespace tw
