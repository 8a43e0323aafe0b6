/*
 * Builds small units in memory, parses them and checks what the stream search and the two value
 * readers under it make of them. The StreamCollection tests go through parse and streamsOf, so
 * they cover which units form a stream, which of several repeated children counts, and the order
 * of the list. The ScaleReading and GpsuReading tests skip the tree and hand one unit straight to
 * parseScale or parseGPSU. The tests share just the constant sample unit kAccl, so they can run in
 * any order.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "gpmf/fixtures.hpp"

namespace tw {
namespace {

using clipgen::container;
using clipgen::klv;
using clipgen::klvI16;
using clipgen::klvText;
using clipgen::klvU16;
using clipgen::klvU32;
using namespace tw::testing;

// Samples in the returned streams points into the units owned by p, so p must outlive the list;
// the tests keep it in a named local for that reason.
std::vector<Stream> streamsOf(const Parsed& p) {
  // The failure has to be recorded here: an empty list alone would satisfy the tests that expect
  // no stream. Where one stream is expected, the empty list stops the test at its size check,
  // before s[0] is touched.
  if (!readWhole(p.read)) {
    ADD_FAILURE() << readWhole(p.read).message();
    return {};
  }
  return findAndParseStreams(p.read.value().units);
}

// Three values at three to an element make a single element of six bytes.
const Bytes kAccl = clipgen::klvI16Elements("ACCL", {1, 2, 3}, 3);

TEST(StreamCollection, MetadataInAnyOrder) {
  const Bytes stnm = klvText("STNM", "Accelerometer");
  const Bytes siun = klv("SIUN", 'c', 4, 1, hex({'m', '/', 's', 0}));
  const Bytes scal = klvI16("SCAL", {418});
  // The sample unit comes last, first and in the middle, so metadata found after the samples must
  // still reach their stream.
  for (const Bytes& body : {cat({stnm, siun, scal, kAccl}), cat({kAccl, scal, siun, stnm}),
                            cat({siun, kAccl, stnm, scal})}) {
    const Parsed p = parse(container("STRM", body));
    std::vector<Stream> s = streamsOf(p);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].Scales, (std::vector<ScaleValue>{{418, false}}));
    ASSERT_NE(s[0].Samples, nullptr);
    EXPECT_EQ(s[0].Samples->KeyString(), "ACCL");
  }
}

TEST(StreamCollection, RepeatedChildren) {
  const Parsed p = parse(
      container("STRM", {klvText("SIUN", "rad/s"), klvText("STNM", "first"), klvI16("SCAL", {1}),
                         kAccl, klvText("SIUN", "deg"), klvText("STNM", "second"),
                         klvI16("SCAL", {2, 3}), clipgen::klvI16Elements("GYRO", {4, 5, 6}, 3)}));
  std::vector<Stream> s = streamsOf(p);
  ASSERT_EQ(s.size(), 1u);
  // The later SCAL replaces the earlier one whole; appending would give 1, 2, 3.
  EXPECT_EQ(s[0].Scales, (std::vector<ScaleValue>{{2, false}, {3, false}}));
  // Children count from 0, metadata included: SIUN, STNM, SCAL and ACCL are 0 to 3, the second set
  // 4 to 7, so 7 is GYRO. Comparing addresses also shows that Samples refers to the parsed unit
  // itself.
  EXPECT_EQ(s[0].Samples, &p.read.value().units[0].Children[7]);
}

TEST(StreamCollection, ComplexTypeText) {
  struct Case {
    const char* name;
    Bytes children;
    // A std::string with an explicit length, because the zero byte inside the text must survive:
    // of the 12 bytes l S 0 S and eight zeros, only the trailing eight go, which leaves four.
    std::string want;
  } cases[] = {
      {"absent", {}, ""},
      {"trailing zero bytes dropped",
       klv("TYPE", 'c', 12, 1, hex({'l', 'S', 0, 'S', 0, 0, 0, 0, 0, 0, 0, 0})),
       std::string("lS\0S", 4)},
      {"the later one wins", cat({klvText("TYPE", "lllllllSS"), klvText("TYPE", "ff")}), "ff"},
      {"also when it is empty", cat({klvText("TYPE", "lllllllSS"), klv("TYPE", 'c', 0, 0, {})}),
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Parsed p = parse(container("STRM", cat({c.children, kAccl})));
    std::vector<Stream> s = streamsOf(p);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].ComplexType, c.want);
  }
}

// GPSF needs four bytes and GPSP two, most significant first, so 0 0 0 2 9 9 reads as 2 and 1 2 3
// 4 as 0x0102. A shorter value is passed over: the field keeps its earlier number, or 0 if there
// was none.
TEST(StreamCollection, NumbersNeedTheirWholeWidth) {
  struct Case {
    const char* name;
    Bytes children;
    uint32_t fix;
    uint16_t precision;
  } cases[] = {
      {"full values", cat({klvU32("GPSF", 3), klvU16("GPSP", 606)}), 3, 606},
      {"short values",
       cat({klv("GPSF", 'c', 3, 1, hex({0, 0, 3})), klv("GPSP", 'c', 1, 1, hex({9}))}), 0, 0},
      // Only the bytes count, not the type; a longer value gives its first bytes.
      {"any type, longer value",
       cat({klv("GPSF", 'c', 1, 6, hex({0, 0, 0, 2, 9, 9})),
            klv("GPSP", 'f', 4, 1, hex({1, 2, 3, 4}))}),
       2, 0x0102},
      {"a short value keeps the earlier one",
       cat({klvU32("GPSF", 3), klv("GPSF", 'c', 3, 1, hex({0, 0, 1})), klvU16("GPSP", 5),
            klv("GPSP", 'c', 1, 1, hex({1}))}),
       3, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Parsed p = parse(container("STRM", cat({c.children, kAccl})));
    std::vector<Stream> s = streamsOf(p);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].Fix, c.fix);
    EXPECT_EQ(s[0].Precision, c.precision);
  }
}

// Unlike a short GPSF, an unreadable GPSU clears the time found before it: "2405011234" lacks the
// seconds, so the stream ends up with no base time.
TEST(StreamCollection, LaterGpsuWinsEvenWhenUnreadable) {
  const UtcTime t = UtcTime::fromCivil(2024, 5, 1, 12, 34, 56);
  struct Case {
    Bytes children;
    std::optional<UtcTime> base;
  } cases[] = {
      {gpsu("240501123456.789"), t.plusNanos(789'000'000)},
      {cat({gpsu("240501123456.789"), gpsu("2405011234")}), std::nullopt},
      {cat({gpsu("990101000000.000"), gpsu("240501123456.000")}), t},
  };
  for (const Case& c : cases) {
    const Parsed p = parse(container("STRM", cat({kAccl, c.children})));
    std::vector<Stream> s = streamsOf(p);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].BaseTime, c.base);
  }
}

TEST(StreamCollection, DepthFirstOrder) {
  // Each stream is told by its scale.
  auto strm = [](int16_t scale, std::initializer_list<Bytes> more) {
    Bytes body = cat({klvI16("SCAL", {scale}), kAccl});
    for (const Bytes& m : more) body.insert(body.end(), m.begin(), m.end());
    return container("STRM", body);
  };
  const Bytes b = cat({
      container("DEVC", {klvI16("SCAL", {7}), gpsu("240501123456"), strm(1, {}),
                         strm(2, {container("XTRA", {strm(3, {})})}),
                         // No sample unit: no stream of its own, but the one inside counts.
                         container("STRM", {klvText("STNM", "empty"), strm(4, {})})}),
      strm(5, {}),
  });
  const Parsed p = parse(b);
  std::vector<int32_t> order;
  for (const Stream& s : streamsOf(p)) {
    // Metadata outside a stream is ignored.
    ASSERT_EQ(s.Scales.size(), 1u);
    order.push_back(s.Scales[0].Value);
    EXPECT_FALSE(s.BaseTime);
  }
  // A stream precedes those nested in it: 2 comes before 3, which is reached through the XTRA
  // container. Stream 5 lies outside any DEVC and still counts.
  EXPECT_EQ(order, (std::vector<int32_t>{1, 2, 3, 4, 5}));
}

TEST(StreamCollection, SampleKeySet) {
  const char* sampleKeys[] = {"ACCL", "GYRO", "GPS5", "GPS9", "GRAV", "CORI", "IORI",
                              "SHUT", "WBAL", "WRGB", "ISOE", "YAVG", "UNIF", "SCEN",
                              "HUES", "FACE", "WNDM", "MWET", "AALP", "MSKP", "LSKP"};
  // The units hold no elements, so the key alone decides whether a stream is made.
  for (const char* key : sampleKeys) {
    const Parsed p = parse(container("STRM", {klv(key, 'f', 0, 0, {})}));
    std::vector<Stream> s = streamsOf(p);
    ASSERT_EQ(s.size(), 1u) << key;
    EXPECT_EQ(s[0].Samples->KeyString(), key);
  }
  // Keys are matched by case, and a STRM holding only metadata or a key outside the set gives no
  // stream.
  for (const char* key : {"accl", "TICK", "MAGN", "GPSU", "SCAL", "STNM", "TSMP", "SIUN"}) {
    const Parsed p = parse(container("STRM", {klv(key, 'c', 0, 0, {})}));
    EXPECT_TRUE(streamsOf(p).empty()) << key;
  }
}

TEST(ScaleReading, WidthsAndShortValues) {
  struct Case {
    const char* name;
    uint8_t type;
    uint16_t size, count;
    Bytes value;
    // One entry per element, with the flag true for the four-byte types. An entry the bytes cannot
    // fill becomes 0: in "short l" six bytes are left for two numbers, so the first takes 0 0 1 0,
    // which is 256, and the second finds only two bytes.
    std::vector<ScaleValue> want;
  } cases[] = {
      {"s", 's', 2, 2, hex({0x01, 0xA2, 0xFF, 0xFE}), {{418, false}, {-2, false}}},
      {"S is signed", 'S', 2, 1, hex({0xFF, 0xFF}), {{-1, false}}},
      {"l", 'l', 4, 1, hex({0x00, 0x98, 0x96, 0x80}), {{10000000, true}}},
      {"L is signed", 'L', 4, 1, hex({0x80, 0, 0, 0}), {{INT32_MIN, true}}},
      // Numbers are read back to back whatever the structure size says.
      {"short s", 's', 1, 3, hex({0x01, 0x02, 0x03}), {{0x0102, false}, {0, false}, {0, false}}},
      {"short l", 'l', 3, 2, hex({0, 0, 1, 0, 0, 2}), {{256, true}, {0, true}}},
      {"float", 'f', 4, 1, hex({0x3F, 0x80, 0, 0}), {}},
      {"no elements", 'l', 4, 0, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parseScale(unit("SCAL", c.type, c.size, c.count, c.value)), c.want);
  }
}

// Two-digit years from 69 to 99 fall in the 1900s and 00 to 68 in the 2000s. A sign is taken only
// as the first character of the year: "-5" gives 2000 - 5 = 1995, while "+5" as a month is
// refused. At least 12 characters are needed, and the day must exist in its month and year.
TEST(GpsuReading, Rules) {
  struct Case {
    std::string text;
    int year;  // 0: no time
    unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0;
  } cases[] = {
      {"240501123456", 2024, 5, 1, 12, 34, 56},
      {"240501123456Z789", 2024, 5, 1, 12, 34, 56},
      {"690101000000", 1969, 1, 1, 0, 0, 0},
      {"991231235959", 1999, 12, 31, 23, 59, 59},
      {"000101000000", 2000, 1, 1, 0, 0, 0},
      {"681231235959", 2068, 12, 31, 23, 59, 59},
      {"+50101000000", 2005, 1, 1, 0, 0, 0},
      {"-50101000000", 1995, 1, 1, 0, 0, 0},
      {"000229000000", 2000, 2, 29, 0, 0, 0},
      {"960229000000", 1996, 2, 29, 0, 0, 0},
      {"010229000000", 0},
      {"240228000000", 2024, 2, 28, 0, 0, 0},
      {"240431000000", 0},
      {"240430000000", 2024, 4, 30, 0, 0, 0},
      {"240001000000", 0},
      {"241301000000", 0},
      {"240100000000", 0},
      {"240101240000", 0},
      {"240101236000", 0},
      {"240101235960", 0},
      {"2405011234", 0},
      {"24050112345", 0},
      {" 40501123456", 0},
      {"2405011234 6", 0},
      {"+a0501123456", 0},
      {"5+0501123456", 0},
      {"24+501123456", 0},
      {"24050112345\xd9", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Copying into bytes turns the char \xd9 into 0xD9 whether char is signed or not.
    const Bytes v(c.text.begin(), c.text.end());
    std::optional<UtcTime> got = parseGPSU(unit("GPSU", 'U', uint16_t(v.size()), 1, v));
    if (c.year == 0) {
      EXPECT_FALSE(got);
    } else {
      EXPECT_EQ(got, UtcTime::fromCivil(c.year, c.month, c.day, c.hour, c.minute, c.second));
    }
  }
}

// Digits after a point at the 13th byte are the fraction of the second (at most nine).
TEST(GpsuReading, FractionOfTheSecond) {
  // The fraction ends at the first character that is not a digit, so ".9x5" is 900 ms. A bare
  // point or a comma leaves the whole second valid rather than voiding the time.
  const struct {
    std::string text, want;
  } cases[] = {
      {"170417173103.985", "2017-04-17T17:31:03.985Z"},
      {"170417173103", "2017-04-17T17:31:03Z"},
      {"170417173103.", "2017-04-17T17:31:03Z"},
      {"170417173103.9x5", "2017-04-17T17:31:03.9Z"},
      {"170417173103,985", "2017-04-17T17:31:03Z"},
      {"170417173103.1234567891", "2017-04-17T17:31:03.123456789Z"},
  };
  for (const auto& c : cases) {
    const Bytes v(c.text.begin(), c.text.end());
    const std::optional<UtcTime> got = parseGPSU(unit("GPSU", 'U', uint16_t(v.size()), 1, v));
    ASSERT_TRUE(got) << c.text;
    char buf[kMaxTimeChars];
    EXPECT_EQ(std::string(buf, formatTimeNanos(buf, *got)), c.want) << c.text;
  }
}

}  // namespace
}  // namespace tw
