#include "gpmf/timeline.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "gpmf/fixtures.hpp"
#include "platform/number_format.hpp"

namespace tw {
namespace {

using namespace tw::testing;

TEST(PayloadCts, DivisionBeforeTheProduct) {
  struct Case {
    uint64_t sum;
    uint32_t timescale;
    double want;
  } cases[] = {
      {0, 1000, 0},
      {1001, 1000, 1000.9999999999999},
      {2002, 1000, 2001.9999999999998},
      {3003, 1000, 3003},
      {90000, 90000, 1000},
      {5, 0, 0},  // no timeline
  };
  for (const Case& c : cases) {
    EXPECT_EQ(payloadCts(c.sum, c.timescale), c.want) << c.sum << "/" << c.timescale;
  }
}

// A payload's elements share its duration, each spacing taken left to right in doubles; a
// stream decoded from a payload of three elements lies at those places from the payload's CTS.
TEST(ElementSpacing, DurationOverTimescaleOverCount) {
  struct Case {
    uint32_t timescale, duration;
    uint16_t count;
    double spacing;
  } cases[] = {{1000, 1001, 3, 333.66666666666663},
               {90000, 90000, 3, 1000.0 / 3},
               {1000, 1001, 0, 0},
               {0, 1001, 3, 0},
               {1000, 0, 3, 0},
               {0, 0, 3, 0}};
  const Bytes payload =
      clipgen::container("STRM", {clipgen::klvI16("SCAL", {1}),
                                  clipgen::klvI16Elements("ACCL", std::vector<int16_t>(9, 1), 3)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.duration);
    EXPECT_EQ(elementSpacing(c.duration, c.timescale, c.count), c.spacing);
    if (c.count != 3) continue;
    const Result<Telemetry> t = ParseSamplePayload(payload, c.timescale, c.duration, 250);
    ASSERT_TRUE(t.ok());
    ASSERT_EQ(t.value().Accl.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(t.value().Accl[i].CTS, double(i) * c.spacing + 250);
      StreamTimes times;
      times.payloadCts = 250;
      times.spacing = c.spacing;
      EXPECT_EQ(elementCts(times, i), double(i) * c.spacing + 250);
    }
  }
}

TEST(Gps9Time, DaysAndSecondsFromTheGpsEpoch) {
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double days, seconds;
    const char* want;  // nullptr: the zero time
  } cases[] = {
      {8298, 48576.899, "2022-09-20T13:29:36.899Z"},
      {1, 0, "2000-01-02T00:00:00Z"},
      {0.5, 0, "2000-01-01T12:00:00Z"},
      // Each count is rounded to the nearest nanosecond, halves away from zero.
      {1, 2.5e-9, "2000-01-02T00:00:00.000000003Z"},
      {1, -2.5e-9, "2000-01-01T23:59:59.999999997Z"},
      {-1, -86400, "1999-12-30T00:00:00Z"},
      // Both counts near the end of the 64-bit range: added one after the other.
      {106751, 9e9, "2577-06-21T16:00:00Z"},
      {-106751, -9e9, "1422-07-12T08:00:00Z"},
      {0, 48576.899, nullptr},
      {-0.0, 1, nullptr},
      {kNaN, 1, nullptr},
      {1, kNaN, nullptr},
      {106752, 0, nullptr},
      {1, 1e10, nullptr},
      {1, -1e10, nullptr},
      {std::numeric_limits<double>::infinity(), 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.days << " " << c.seconds);
    const UtcTime t = gps9Time(c.days, c.seconds);
    if (c.want == nullptr) {
      EXPECT_TRUE(t.isZero());
    } else {
      char buf[kMaxTimeChars];
      EXPECT_EQ(std::string(buf, formatTimeNanos(buf, t)), c.want);
    }
  }
}

// Every CTS of a camera's timeline has a fraction of a dozen digits or more, and takes the
// number form's shortcut for such values: its text must be the digit search's, for every
// element of every payload of an hour and more at 1001 units of 1000, 1001 of 30000 and 90090 of
// 90000, at the element counts cameras write.
TEST(Timeline, CtsOfCameraTimelinesTakeTheirShortestDigits) {
  const struct {
    uint32_t duration, timescale;
  } timelines[] = {{1001, 1000}, {1001, 30000}, {90090, 90000}};
  size_t checked = 0, fractions = 0;
  for (const auto& tl : timelines) {
    uint64_t sum = 0;
    for (int payload = 0; payload < 4000; ++payload, sum += tl.duration) {
      StreamTimes times;
      times.payloadCts = payloadCts(sum, tl.timescale);
      for (uint16_t count : {1, 10, 18, 200, 201}) {
        times.spacing = elementSpacing(tl.duration, tl.timescale, count);
        for (size_t i = 0; i < count; ++i) {
          const double cts = elementCts(times, i);
          char fast[kMaxNumberChars], general[kMaxNumberChars];
          const std::string_view a(fast, size_t(formatJsonNumber(fast, cts) - fast));
          const std::string_view b(general,
                                   size_t(formatJsonNumberGeneral(general, cts) - general));
          if (a != b) {
            ADD_FAILURE() << a << " is " << b << " (" << tl.duration << "/" << tl.timescale
                          << ", payload " << payload << ", element " << i << " of " << count << ")";
            return;
          }
          ++checked;
          fractions += b.size() > 12;
        }
      }
    }
  }
  EXPECT_GT(checked, size_t(5'000'000));
  EXPECT_GT(fractions, checked / 2);
}

}  // namespace
}  // namespace tw
