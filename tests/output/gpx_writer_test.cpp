/*
 * Checks the GPX text of tracks built in memory: which records become points, and how their fix,
 * time and numbers are written. Each test fills a Telemetry and compares the text of gpxTextOf,
 * either whole against kSampleGpx or in pieces. pointsOf cuts the points out of the document, and
 * pointOf does so for a track of a single record. The long track at the end relies on both: its
 * points must equal those of its records written one by one.
 */
#include "output/gpx_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <type_traits>

#include "output/fixtures.hpp"

namespace tw {
namespace {

using namespace tw::testing;

TEST(GpxText, GoldenLayout) {
  EXPECT_EQ(gpxTextOf(sampleTrack()), kSampleGpx);
}

TEST(GpxText, Gps5WinsOverGps9) {
  Telemetry t = sampleTrack();
  // Has a fix of 3, so it would be a point if its list were used; the text must not change at all.
  t.Gps9.push_back({0, {}, 55.5, 66.6, 0, 0, 0, 0, 0, 0, 3});
  std::string text = gpxTextOf(t);
  EXPECT_EQ(text, kSampleGpx);
}

TEST(GpxText, Gps9OnlyUsesDopAndTruncatedFix) {
  Telemetry t;
  // The time is zero while days and seconds are set: no time line may be made up from them. The
  // dop 1.255 is stored just below that value and reads 1.25.
  t.Gps9.push_back({0, {}, 55.5, 66.6, 7, 1, 2, 8887, 45296, 1.255, 2.9});
  const std::string want =
      "      <trkpt lat=\"55.5\" lon=\"66.6\">\n        <ele>7</ele>\n        <fix>2</fix>\n"
      "        <hdop>1.25</hdop>\n        <cmt>2dSpeed: 1.000; 3dSpeed: 2.000</cmt>\n"
      "      </trkpt>\n";
  std::string text = gpxTextOf(t);
  EXPECT_NE(text.find(want), std::string::npos) << text;
  EXPECT_EQ(text.find("<time>"), std::string::npos);  // the zero time
}

TEST(GpxText, OnlyRecordsWithAFixArePoints) {
  const struct {
    double fix;
    bool point;
  } cases[] = {{0, false},  {1, false},    {1.99, false},  {2, true},   {3, true},
               {3.5, true}, {kNaN, false}, {-kInf, false}, {kInf, true}};
  for (const auto& c : cases) {
    Telemetry t;
    // Its position never matches the search for 2, so only the second record decides the outcome.
    t.Gps9.push_back({0, {}, 1, 1, 1, 1, 1, 1, 1, 1, 3});  // a point either way
    t.Gps9.push_back({0, {}, 2, 2, 2, 2, 2, 2, 2, 2, c.fix});
    EXPECT_EQ(gpxTextOf(t).find("lat=\"2\"") != std::string::npos, c.point) << c.fix;
    // Converting NaN, an infinity or a negative number to uint32_t is undefined, so these stay
    // with GPS9. The others are cut: 1.99 becomes 1 and is no point, 3.5 becomes 3 and is one.
    if (std::isnan(c.fix) || c.fix < 0 || std::isinf(c.fix)) continue;
    // GPS5 fixes are whole numbers.
    const uint32_t fix = uint32_t(c.fix);
    Telemetry g;
    g.Gps5.push_back(gps5({}, 1, 1, 1, 3, 1, 1, 1));
    g.Gps5.push_back(gps5({}, 2, 2, 2, fix, 1, 1, 1));
    EXPECT_EQ(gpxTextOf(g).find("lat=\"2\"") != std::string::npos, fix >= 2) << fix;
  }
}

// The points of a track, without the document around them.
std::string pointsOf(const Telemetry& t) {
  // Runs from the first point's indent up to the line that closes the segment; a track without
  // points gives an empty string.
  const std::string text = gpxTextOf(t);
  const size_t from = text.find("      <trkpt");
  return from == std::string::npos ? "" : text.substr(from, text.rfind("    </trkseg>") - from);
}

// The type of the record picks the list. A record without a fix gives an empty string.
template <class R>
std::string pointOf(const R& record) {
  Telemetry t;
  if constexpr (std::is_same_v<R, GPS5Sample>) {
    t.Gps5.push_back(record);
  } else {
    t.Gps9.push_back(record);
  }
  return pointsOf(t);
}

TEST(GpxText, Gps9FixForms) {
  struct Case {
    double fix;
    const char* want;
  };
  // 2^63 no longer fits a signed 64-bit number, and 2^64 - 2048 is the largest double below 2^64,
  // so the last two cases are the first values out of range.
  const Case cases[] = {
      {3.0, "<fix>3</fix>"},
      {2.9, "<fix>2</fix>"},
      {0x1p63, "<fix>9223372036854775808</fix>"},
      {0x1p64 - 2048, "<fix>18446744073709549568</fix>"},
      // No unsigned value: written 0.
      {0x1p64, "<fix>0</fix>"},
      {kInf, "<fix>0</fix>"},
  };
  for (const Case& c : cases) {
    GPS9Sample s;
    s.Fix = c.fix;
    EXPECT_NE(pointOf(s).find(c.want), std::string::npos) << c.fix;
  }
}

TEST(GpxText, PointTimesAreRecordTimesToTheMillisecond) {
  struct Case {
    UtcTime time;
    const char* want;  // null: no time line
  };
  // One nanosecond before the base reads 55.999: times before a whole second round down as well,
  // not toward it.
  const Case cases[] = {
      {kBase, "<time>2024-05-01T12:34:56.000Z</time>"},
      {kBase.plusNanos(1'234'567'800), "<time>2024-05-01T12:34:57.234Z</time>"},
      // Milliseconds are truncated, never carried into the next second.
      {kBase.plusNanos(999'999'999), "<time>2024-05-01T12:34:56.999Z</time>"},
      {kBase.plusNanos(-1), "<time>2024-05-01T12:34:55.999Z</time>"},
      {kBase.plusNanos(86'400'000'000'000), "<time>2024-05-02T12:34:56.000Z</time>"},
      {UtcTime{}, nullptr},
  };
  for (const Case& c : cases) {
    const std::string five = pointOf(gps5(c.time, 0, 0, 0, 3, 0, 0, 0)),
                      nine = pointOf(GPS9Sample{5, c.time, 0, 0, 0, 0, 0, 0, 0, 0, 3});
    for (const std::string& point : {five, nine}) {
      // Without this, a missing point would pass the check that no time line is there.
      ASSERT_FALSE(point.empty());
      if (c.want) {
        EXPECT_NE(point.find(std::string("        ") + c.want + "\n"), std::string::npos) << point;
      } else {
        EXPECT_EQ(point.find("<time>"), std::string::npos) << point;
      }
    }
  }
}

TEST(GpxText, NonFiniteValuesAreWritten) {
  // The arguments run lat, lon, ele, fix, hdop, then the speeds. Positive infinity carries its
  // sign, and the zero time leaves no line between ele and fix.
  EXPECT_EQ(pointOf(gps5({}, kNaN, -kInf, kInf, 3, kInf, -kInf, kNaN)),
            "      <trkpt lat=\"NaN\" lon=\"-Inf\">\n        <ele>+Inf</ele>\n"
            "        <fix>3</fix>\n        <hdop>+Inf</hdop>\n"
            "        <cmt>2dSpeed: -Inf; 3dSpeed: NaN</cmt>\n      </trkpt>\n");
}

TEST(GpxText, LongTracksReadAsTheirPointsAlone) {
  // A track of many parts, with points far longer than usual (309-digit positions) and values
  // that recur, whose text a long track keeps: it must read as every point formatted alone.
  Telemetry t;
  std::string points;
  for (int i = 0; i < 30000; ++i) {
    // Odd points hold the largest double, even ones a multiple of -1e300 that starts at -0, so
    // neighbours differ in sign and length.
    const double huge = i % 2 ? 1.7976931348623157e308 : -double(i) * 1e300;
    // The LL matters: 29,999 steps of 55.5 ms are about 1.7e12 ns, too many for an int. The
    // remainders make heights recur every 700 points, hdops every 90 and speeds every 1300 and
    // 170.
    t.Gps5.push_back(gps5(kBase.plusNanos(i * 55'500'000LL), huge, -huge, double(i % 700) / 1000, 3,
                          double(i % 90) / 100, double(i % 1300) / 1000, double(i % 170) / 100));
    points += pointOf(t.Gps5.back());
  }
  // Compared as a bool, so a failure does not print two texts of many megabytes.
  EXPECT_TRUE(pointsOf(t) == points);
}

}  // namespace
}  // namespace tw
