/*
 * Checks UtcTime, a pair of whole seconds and nanoseconds counted from 0001-01-01T00:00:00Z,
 * against tables of hand-written results. Times are built from civil dates or moved by
 * plusNanos(), then turned into text and compared, so the conversions in both directions are
 * tested together. The last test keeps one TimeFormatter across its calls, because the date it
 * remembers is what is tested.
 */
#include "platform/utc_time.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <limits>
#include <string>

namespace tw {
namespace {

constexpr int64_t kMinInt64 = std::numeric_limits<int64_t>::min();

// The string is built from the formatter's return value, so nothing here relies on a terminating
// NUL in the buffer.
std::string seconds(UtcTime t) {
  char buf[kMaxTimeChars];
  return std::string(buf, formatTimeSeconds(buf, t));
}
std::string nanos(UtcTime t) {
  char buf[kMaxTimeChars];
  return std::string(buf, formatTimeNanos(buf, t));
}
std::string millis(UtcTime t) {
  char buf[kMaxTimeChars];
  return std::string(buf, formatTimeMillis(buf, t));
}

const UtcTime kBase = UtcTime::fromCivil(2024, 5, 1, 12, 34, 56);

TEST(UtcTime, ZeroTimeIsYearOne) {
  UtcTime zero;
  EXPECT_TRUE(zero.isZero());
  EXPECT_EQ(UtcTime::fromCivil(1, 1, 1, 0, 0, 0), zero);
  EXPECT_EQ(seconds(zero), "0001-01-01T00:00:00Z");
  EXPECT_EQ(nanos(zero), "0001-01-01T00:00:00Z");
  EXPECT_EQ(millis(zero), "0001-01-01T00:00:00.000Z");
}

TEST(UtcTime, CivilRoundTrip) {
  struct Case {
    int y;
    unsigned mo, d, h, mi, s;
    const char* want;
  };
  // 2024 is a leap year, 1900 was none although 4 divides it, and year 0 lies before the origin,
  // so its second count is negative.
  const Case cases[] = {
      {2024, 5, 1, 12, 34, 56, "2024-05-01T12:34:56Z"},
      {2024, 2, 29, 23, 59, 59, "2024-02-29T23:59:59Z"},
      {1970, 1, 1, 0, 0, 0, "1970-01-01T00:00:00Z"},
      {1900, 3, 1, 0, 0, 0, "1900-03-01T00:00:00Z"},
      {2000, 12, 31, 1, 2, 3, "2000-12-31T01:02:03Z"},
      {9999, 12, 31, 23, 59, 59, "9999-12-31T23:59:59Z"},
      {0, 1, 1, 0, 0, 0, "0000-01-01T00:00:00Z"},
  };
  for (const Case& c : cases) {
    UtcTime t = UtcTime::fromCivil(c.y, c.mo, c.d, c.h, c.mi, c.s);
    EXPECT_EQ(seconds(t), c.want);
    CivilTime civil = toCivil(t);
    EXPECT_EQ(civil.year, c.y);
    EXPECT_EQ(civil.month, c.mo);
    EXPECT_EQ(civil.day, c.d);
    EXPECT_EQ(civil.second, c.s);
  }
  EXPECT_EQ(UtcTime::fromCivil(1970, 1, 2, 0, 0, 0).seconds -
                UtcTime::fromCivil(1970, 1, 1, 0, 0, 0).seconds,
            86400);
}

TEST(UtcTime, PlusNanosCarriesAndBorrows) {
  struct Case {
    UtcTime from;
    int64_t ns;
    UtcTime want;
  };
  // The nanosecond part stays within 0 to 999999999 even for negative times, so a borrow lowers
  // the seconds: 100.2 s less 1.3 s is {98, 900000000}. The smallest int64 is -9223372037 s plus
  // 145224192 ns; it has no positive counterpart, so code that negates the argument first would
  // overflow.
  const Case cases[] = {
      {{100, 0}, 0, {100, 0}},
      {{100, 0}, 1'500'000'000, {101, 500'000'000}},
      {{100, 600'000'000}, 400'000'000, {101, 0}},
      {{100, 600'000'000}, 999'999'999, {101, 599'999'999}},
      {{100, 0}, -1, {99, 999'999'999}},
      {{100, 200'000'000}, -1'300'000'000, {98, 900'000'000}},
      {{0, 0}, kMinInt64, {-9'223'372'037, 145'224'192}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.from.plusNanos(c.ns), c.want) << c.ns;
}

TEST(UtcTime, MillisToNanosTruncatesTowardZero) {
  struct Case {
    double ms;
    int64_t want;
  };
  // -0.0000015 ms is -1.5 ns and gives -1, where flooring would give -2. 9.2e12 ms still fits, as
  // int64 ends near 9.22e18 ns; kMinInt64 stands for "no result".
  const Case cases[] = {
      {0, 0},
      {1234.5678, 1'234'567'800},
      {999.9999, 999'999'900},
      {1000.9999999999999, 1'000'999'999},  // the product is 1000999999.9999999
      {-0.0000015, -1},
      {9.2e12, 9'200'000'000'000'000'000},
      {9.3e12, kMinInt64},  // beyond int64
      {-9.3e12, kMinInt64},
      {std::numeric_limits<double>::quiet_NaN(), kMinInt64},
      {std::numeric_limits<double>::infinity(), kMinInt64},
  };
  for (const Case& c : cases) EXPECT_EQ(millisToNanos(c.ms), c.want) << c.ms;
}

TEST(UtcTime, FractionForms) {
  struct Case {
    uint32_t ns;
    const char* wantNanos;
    const char* wantMillis;
  };
  // The nanosecond form drops trailing zeros, and the point too when nothing is left. The
  // millisecond form keeps three digits and cuts the rest, so 999999999 ns shows .999 and doesn't
  // carry into the next second.
  const Case cases[] = {
      {0, "2024-05-01T12:34:56Z", "2024-05-01T12:34:56.000Z"},
      {500'000'000, "2024-05-01T12:34:56.5Z", "2024-05-01T12:34:56.500Z"},
      {1, "2024-05-01T12:34:56.000000001Z", "2024-05-01T12:34:56.000Z"},
      {234'567'800, "2024-05-01T12:34:56.2345678Z", "2024-05-01T12:34:56.234Z"},
      {999'999'999, "2024-05-01T12:34:56.999999999Z", "2024-05-01T12:34:56.999Z"},
      {10'000'000, "2024-05-01T12:34:56.01Z", "2024-05-01T12:34:56.010Z"},
  };
  for (const Case& c : cases) {
    UtcTime t{kBase.seconds, c.ns};
    EXPECT_EQ(nanos(t), c.wantNanos);
    EXPECT_EQ(millis(t), c.wantMillis);
  }
}

TEST(UtcTime, MillisFromCtsNeverRoundUp) {
  struct Case {
    double cts;
    const char* want;
  };
  // 1000.9999999999999 ms becomes 1000999999 ns, that is 1 s and 999999 ns, so the text ends in
  // 57.000; rounding at either step would show 57.001.
  const Case cases[] = {
      {1234.5678, "2024-05-01T12:34:57.234Z"},
      {999.9999, "2024-05-01T12:34:56.999Z"},
      {1000.9999999999999, "2024-05-01T12:34:57.000Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(millis(kBase.plusNanos(millisToNanos(c.cts))), c.want);
}

TEST(UtcTime, YearsBeyondFourDigitsKeepAllTheirDigits) {
  // No time that the program makes lies there; the form must still read back unambiguously.
  EXPECT_EQ(nanos(UtcTime::fromCivil(10000, 1, 1, 0, 0, 0)), "10000-01-01T00:00:00Z");
  // The sign stands before the padding: year -1 is filled to four digits, while -12345 already has
  // five.
  EXPECT_EQ(nanos(UtcTime::fromCivil(-1, 12, 31, 23, 59, 59)), "-0001-12-31T23:59:59Z");
  EXPECT_EQ(nanos(UtcTime::fromCivil(-12345, 6, 1, 0, 0, 0)), "-12345-06-01T00:00:00Z");
}

TEST(UtcTime, FormatterKeepsDatesApartAcrossDays) {
  // The formatter remembers the last date; going forward and back over midnight must not
  // reuse a stale one.
  const UtcTime midnight = UtcTime::fromCivil(2023, 12, 31, 23, 59, 59);
  const UtcTime times[] = {midnight, midnight.plusNanos(1'000'000'000), midnight, UtcTime{0, 0},
                           midnight.plusNanos(500'000'000)};
  const char* want[] = {"2023-12-31T23:59:59Z", "2024-01-01T00:00:00Z", "2023-12-31T23:59:59Z",
                        "0001-01-01T00:00:00Z", "2023-12-31T23:59:59.5Z"};
  // One formatter serves the whole loop, since a new one per time would have no remembered date to
  // get wrong.
  TimeFormatter f;
  for (size_t i = 0; i < std::size(times); ++i) {
    char buf[kMaxTimeChars];
    EXPECT_EQ(std::string(buf, f.nanos(buf, times[i])), want[i]);
  }
}

}  // namespace
}  // namespace tw
