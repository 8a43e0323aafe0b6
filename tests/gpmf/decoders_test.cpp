/*
 * Builds payloads in memory from clipgen units, has them decoded and compares the resulting record
 * lists field by field. Most tests go through `decode`, which expects success; the failure test
 * calls `ParseSamplePayload` itself, and one test also looks at the intermediate readings of
 * `readSamplePayload`. The cases cover scaling, timing, the declared layout of elements, values
 * that run short, and which stream is kept when a kind occurs twice. The last test needs no
 * payload: it fills telemetry lists by hand and screens them for values that are not finite.
 * Comparisons are exact, so the order of the floating-point operations in the decoder matters.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>

#include "gpmf/fixtures.hpp"

namespace tw {
namespace {

using clipgen::container;
using clipgen::klv;
using clipgen::klvI16;
using clipgen::klvI16Elements;
using clipgen::klvI32;
using clipgen::klvI32Elements;
using clipgen::klvU16;
using clipgen::klvU32;
using namespace tw::testing;

// By default a payload lasts 1000 ticks of a 1000-per-second clock, one second, and starts at 0.
// `cts` is in milliseconds, so with the defaults two elements lie at 0 and 500.
Telemetry decode(const Bytes& payload, uint32_t timescale = 1000, uint32_t duration = 1000,
                 double cts = 0) {
  Result<Telemetry> r = ParseSamplePayload(payload, timescale, duration, cts);
  // The streamed message is evaluated only when the expectation fails, so `err()` is not asked of
  // a successful result.
  EXPECT_TRUE(r.ok()) << r.err().message();
  return r.value();
}

// One divisor for each GPS5 value, in order: latitude, longitude, altitude, 2D speed, 3D speed. A
// raw latitude of 331264969 becomes 33.1264969, a raw altitude of -20184 becomes -20.184.
const Bytes kGps5Scales = klvI32("SCAL", {10000000, 10000000, 1000, 1000, 100});

TEST(PayloadDecoding, FailuresComeBackUnchanged) {
  // Two bytes end inside the key of the first unit, which is an unexpected end, unlike an empty
  // payload, which decodes to nothing.
  Result<Telemetry> r = ParseSamplePayload(hex({'D', 'E'}), 1000, 1000, 0);
  EXPECT_TRUE(r.err() == errUnexpectedEOF());
  // An error that only carries the clean end as its cause is still a failure.
  r = ParseSamplePayload(
      cat({container("STRM", {klvI16("SCAL", {1}), klvI16Elements("ACCL", {1, 2, 3}, 3)}),
           hex({'D', 'E', 'V', 'C'})}),
      1000, 1000, 0);
  // The stream before the cut is complete and decodable, yet the whole payload fails. The message
  // names the key whose header could not be read, here the four bytes of "DEVC" with nothing
  // behind them.
  EXPECT_EQ(r.err().message(), "读取 'DEVC' 的 header 失败: EOF");
  EXPECT_TRUE(r.err().cause() == errEOF());
}

// A payload with nothing to decode is a success with empty lists, not an error. The three forms
// are no bytes at all, a stream of a kind that is not decoded, and a device without a stream.
TEST(PayloadDecoding, NothingToDecode) {
  for (const Bytes& payload :
       {Bytes{}, container("STRM", {klv("SHUT", 'f', 4, 1, hex({0x3c, 0, 0, 0}))}),
        container("DEVC", {klvU32("DVID", 1)})}) {
    Telemetry t = decode(payload);
    EXPECT_FALSE(t.GpsBaseTime);
    EXPECT_TRUE(t.Accl.empty() && t.Gyro.empty() && t.Grav.empty() && t.Gps5.empty() &&
                t.Gps9.empty());
  }
}

TEST(PayloadDecoding, ThreeAxisValuesAndTimes) {
  // Nine numbers at three an element make three GYRO elements; the third holds both ends of the
  // 16-bit range.
  const Bytes values = klvI16Elements("GYRO", {4084, -76, 387, 0, 1, -1, 32767, -32768, 2}, 3);
  const Telemetry t = decode(
      cat({container("STRM", {klvI16("SCAL", {418}), values}),
           container("STRM", {klvI16("SCAL", {-2, 99}), klvI16Elements("ACCL", {1, 0, 0}, 3)}),
           container("STRM", {klvI16("SCAL", {1}), klvI16Elements("GRAV", {-5, 6, 7}, 3)})}),
      1000, 1001, 1000.9999999999999);
  ASSERT_EQ(t.Gyro.size(), 3u);
  // The expected value is the same double division the decoder has to make, so exact equality
  // holds. Multiplying by 1 / 418.0 instead could differ in the last bit.
  EXPECT_EQ(t.Gyro[0].X, 4084 / 418.0);
  EXPECT_EQ(t.Gyro[0].Y, -76 / 418.0);
  EXPECT_EQ(t.Gyro[0].Z, 387 / 418.0);
  EXPECT_EQ(t.Gyro[2].X, 32767 / 418.0);
  EXPECT_EQ(t.Gyro[2].Y, -32768 / 418.0);
  // Spacing 1001 / 1000 × 1000 / 3 = 333.66666666666663, evaluated left to right.
  EXPECT_EQ(t.Gyro[0].CTS, 1000.9999999999999);
  // An element's time is the payload's start plus i × spacing: 1000.9999999999999 +
  // 333.66666666666663 here, twice the spacing for the next one.
  EXPECT_EQ(t.Gyro[1].CTS, 1334.6666666666665);
  EXPECT_EQ(t.Gyro[2].CTS, 1668.333333333333);
  // The stream has no GPSU, so there is no clock time to give and `Time` stays zero; only `CTS` is
  // set.
  EXPECT_TRUE(t.Gyro[2].Time.isZero());
  // Only the first scale counts; 0 over a negative scale is −0.
  ASSERT_EQ(t.Accl.size(), 1u);
  EXPECT_EQ(t.Accl[0].X, -0.5);
  EXPECT_EQ(t.Accl[0].Y, 0.0);
  // −0.0 compares equal to 0.0, so the line above cannot tell them apart; the sign bit does.
  EXPECT_TRUE(std::signbit(t.Accl[0].Y));
  ASSERT_EQ(t.Grav.size(), 1u);
  EXPECT_EQ(t.Grav[0].X, -5.0);
  EXPECT_EQ(t.Grav[0].Z, 7.0);
}

std::string nanosText(UtcTime t) {
  char buf[kMaxTimeChars];
  // The buffer is filled while the constructor's arguments are evaluated, so the text is there
  // before the string copies it.
  return std::string(buf, formatTimeNanos(buf, t));
}

// Two base times are kept apart: the payload's, from the first GPSU met in it, and each stream's
// own, which times that stream's records.
TEST(PayloadDecoding, TimesFromTheStreamsOwnBaseTime) {
  const UtcTime base = UtcTime::fromCivil(2024, 5, 1, 12, 34, 56);
  const Bytes accl =
      container("STRM", {klvI16("SCAL", {1}), klvI16Elements("ACCL", {1, 2, 3, 4, 5, 6}, 3)});
  // The first argument is the GPSU text, year first in two digits: "240501123456.500" is
  // 2024-05-01 12:34:56.5, while "99" gives 1999.
  auto gps5 = [](const char* when, int elements = 2) { return gps5Stream(when, elements); };
  // Base time of a stream that is not decoded still counts for the payload.
  const Bytes shut =
      container("STRM", {gpsu("230101000000"), klv("SHUT", 'f', 4, 1, hex({0, 0, 0, 0}))});
  Telemetry t = decode(cat({accl, gps5("240501123456.500"), gps5("990101000000")}), 1000, 1000,
                       1000.9999999999999);
  // The first GPS5 stream gives the payload's base time although its records are replaced by those
  // of the second.
  EXPECT_EQ(t.GpsBaseTime, base.plusNanos(500'000'000));
  // The last stream of each kind is the one whose records the payload keeps; its reading holds
  // what the records are made from.
  const Bytes payload = cat({accl, gps5("240501123456.500"), gps5("990101000000")});
  Result<PayloadReadings> read = readSamplePayload(payload, 1000, 1000, 1000.9999999999999);
  ASSERT_TRUE(read.ok());
  // There is one optional reading for each kind, found by `kindIndex`; it is empty when the
  // payload has no such stream, as for GYRO below.
  const std::optional<StreamReading>& gps = read.value().kinds[kindIndex("GPS5")];
  ASSERT_TRUE(gps);
  EXPECT_EQ(gps->times.base, UtcTime::fromCivil(1999, 1, 1, 0, 0, 0));
  EXPECT_EQ(gps->count, 2);
  EXPECT_EQ(gps->times.payloadCts, 1000.9999999999999);
  // One second shared by two elements: 1000 / 1000 × 1000 / 2 = 500 ms.
  EXPECT_EQ(gps->times.spacing, 500);
  ASSERT_TRUE(read.value().kinds[kindIndex("ACCL")]);
  // A stream without a GPSU does not borrow the base time of another one, so the ACCL records
  // below keep a zero `Time`.
  EXPECT_FALSE(read.value().kinds[kindIndex("ACCL")]->times.base);
  EXPECT_FALSE(read.value().kinds[kindIndex("GYRO")]);
  ASSERT_EQ(t.Accl.size(), 2u);
  EXPECT_TRUE(t.Accl[1].Time.isZero());
  // The last GPS5 stream wins. Its base time marks the payload's start, so its elements are
  // timed by their offset within the payload, not by their place on the whole track.
  ASSERT_EQ(t.Gps5.size(), 2u);
  const UtcTime base99 = UtcTime::fromCivil(1999, 1, 1, 0, 0, 0);
  EXPECT_EQ(t.Gps5[0].Time, base99);
  // Element 1 lies 1 × 500 ms after the base time, so half a second is added and the payload's
  // start of about 1001 ms is not.
  EXPECT_EQ(t.Gps5[1].Time, (UtcTime{base99.seconds, 500000000}));
  EXPECT_EQ(t.Gps5[1].CTS, 1501.0);  // 500 + 1000.9999999999999 rounds to 1501

  t = decode(cat({shut, gps5("240501123456")}));
  // The SHUT stream comes first, so its GPSU of 2023 is the payload's base time, while the GPS5
  // records still follow their own of 2024.
  EXPECT_EQ(t.GpsBaseTime, UtcTime::fromCivil(2023, 1, 1, 0, 0, 0));
  EXPECT_EQ(t.Gps5[0].Time, base);

  // The offset i × spacing, times 1e6, truncated toward zero: 1001 / 1000 × 1000 / 3 ms apart.
  t = decode(gps5("240501123456.000", 3), 1000, 1001, 5);
  ASSERT_EQ(t.Gps5.size(), 3u);
  // `CTS` includes the payload's start, 5 + 333.66666666666663, whereas the `Time` below is the
  // base plus 333.666666 ms only.
  EXPECT_EQ(t.Gps5[1].CTS, 338.66666666666663);
  EXPECT_EQ(nanosText(t.Gps5[1].Time), "2024-05-01T12:34:56.333666666Z");
  EXPECT_EQ(nanosText(t.Gps5[2].Time), "2024-05-01T12:34:56.667333333Z");
  t = decode(accl, 1000, 1000, 7);
  EXPECT_FALSE(t.GpsBaseTime);
}

TEST(PayloadDecoding, GpsFields) {
  const std::vector<int32_t> raw = {331264969, -1173273542, -20184, 167, 19};
  Telemetry t = decode(container("STRM", {klvU32("GPSF", 3), klvU16("GPSP", 606), kGps5Scales,
                                          klvI32Elements("GPS5", raw, 5)}));
  ASSERT_EQ(t.Gps5.size(), 1u);
  const GPS5Sample& g = t.Gps5[0];
  EXPECT_EQ(g.Latitude, 33.1264969);
  EXPECT_EQ(g.Longitude, -117.3273542);
  EXPECT_EQ(g.Altitude, -20.184);
  EXPECT_EQ(g.Speed2D, 0.167);
  EXPECT_EQ(g.Speed3D, 0.19);
  EXPECT_EQ(g.Fix, 3u);
  // The precision is a raw whole number divided by 100: 606 gives 6.06. Like the fix, it comes
  // from a unit of the stream and not from the GPS5 element.
  EXPECT_EQ(g.HDOP, 6.06);
  // Without GPSF and GPSP both are 0.
  t = decode(container("STRM", {kGps5Scales, klvI32Elements("GPS5", raw, 5)}));
  EXPECT_EQ(t.Gps5[0].Fix, 0u);
  EXPECT_EQ(t.Gps5[0].HDOP, 0.0);

  const std::vector<int32_t> raw9 = {331264969, -1173273542, -20184, 167, 19,
                                     8873,      45063500,    606,    3};
  // GPS9 carries precision and fix in each element, so the stream needs neither GPSF nor GPSP. All
  // nine values are 32-bit here, each with its own scale: 45063500 / 1000 gives 45063.5 seconds.
  t = decode(
      container("STRM", {klvI32("SCAL", {10000000, 10000000, 1000, 1000, 100, 1, 1000, 100, 1}),
                         klvI32Elements("GPS9", raw9, 9)}));
  ASSERT_EQ(t.Gps9.size(), 1u);
  expectGps9(t.Gps9[0], {33.1264969, -117.3273542, -20.184, 0.167, 0.19, 8873, 45063.5, 6.06, 3});
}

// ACCL needs a 16-bit scale, GPS5 at least five 32-bit scales and GPS9 at least nine. A stream
// that falls short yields no records, but the payload still decodes without an error.
TEST(PayloadDecoding, ScaleRequirements) {
  struct Case {
    const char* name;
    Bytes scal;
    Bytes samples;
    // The number of records expected in each list. The six-scale case ends in a scale of 0, which
    // is beyond the five GPS5 takes and does no harm.
    size_t accl, gps5, gps9;
  } cases[] = {
      {"ACCL without scale", {}, klvI16Elements("ACCL", {1, 2, 3}, 3), 0, 0, 0},
      {"ACCL with a 32-bit scale", klvI32("SCAL", {1}), klvI16Elements("ACCL", {1, 2, 3}, 3), 0, 0,
       0},
      {"ACCL with a float scale", klv("SCAL", 'f', 4, 1, hex({0x3f, 0x80, 0, 0})),
       klvI16Elements("ACCL", {1, 2, 3}, 3), 0, 0, 0},
      {"ACCL with a 16-bit scale", klvI16("SCAL", {1, 2}), klvI16Elements("ACCL", {1, 2, 3}, 3), 1,
       0, 0},
      {"GPS5 with four scales", klvI32("SCAL", {1, 1, 1, 1}),
       klvI32Elements("GPS5", {1, 2, 3, 4, 5}, 5), 0, 0, 0},
      {"GPS5 with a 16-bit scale", klvI16("SCAL", {1, 1, 1, 1, 1}),
       klvI32Elements("GPS5", {1, 2, 3, 4, 5}, 5), 0, 0, 0},
      {"GPS5 with six scales", klvI32("SCAL", {1, 1, 1, 1, 1, 0}),
       klvI32Elements("GPS5", {1, 2, 3, 4, 5}, 5), 0, 1, 0},
      {"GPS9 with eight scales", klvI32("SCAL", {1, 1, 1, 1, 1, 1, 1, 1}),
       klvI32Elements("GPS9", std::vector<int32_t>(9, 1), 9), 0, 0, 0},
      {"GPS9 with nine scales", klvI32("SCAL", {1, 1, 1, 1, 1, 1, 1, 1, 1}),
       klvI32Elements("GPS9", std::vector<int32_t>(9, 1), 9), 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Telemetry t = decode(container("STRM", cat({c.scal, c.samples})));
    EXPECT_EQ(t.Accl.size(), c.accl);
    EXPECT_EQ(t.Gps5.size(), c.gps5);
    EXPECT_EQ(t.Gps9.size(), c.gps9);
  }
}

TEST(PayloadDecoding, ReadsPastTheValueGiveZero) {
  // Elements of 5 bytes: element 1 has X and Y, but no bytes are left for Z; element 2 none.
  Telemetry t = decode(container(
      "STRM", {klvI16("SCAL", {1}), klv("ACCL", 's', 5, 2, hex({0, 1, 0, 2, 0, 3, 0, 4, 0, 5}))}));
  ASSERT_EQ(t.Accl.size(), 2u);
  EXPECT_EQ(t.Accl[0].Z, 3.0);
  // Three 16-bit values take 6 bytes, so the read steps by 6 although the header says 5. Element 1
  // starts at byte 6, where the 4 is, and the count of two still comes from the header.
  EXPECT_EQ(t.Accl[1].X, 4.0);
  EXPECT_EQ(t.Accl[1].Y, 5.0);
  EXPECT_EQ(t.Accl[1].Z, 0.0);

  // GPS5 elements of 16 bytes: element 1 gets three values from the last 12 bytes.
  std::vector<int32_t> raw = {1, 2, 3, 4, 5, 6, 7, 8};
  t = decode(container("STRM", {klvI32("SCAL", {1, 1, 1, 1, 1}), klvI32Elements("GPS5", raw, 4)}));
  ASSERT_EQ(t.Gps5.size(), 2u);
  EXPECT_EQ(t.Gps5[0].Speed3D, 5.0);
  // Each read takes 20 bytes, not the 16 of the header, so element 1 starts at byte 20 with the
  // sixth value. What lies past the 32 bytes reads as zero.
  EXPECT_EQ(t.Gps5[1].Latitude, 6.0);
  EXPECT_EQ(t.Gps5[1].Altitude, 8.0);
  EXPECT_EQ(t.Gps5[1].Speed2D, 0.0);
}

TEST(PayloadDecoding, Gps9ReadsWholeBlocks) {
  const Bytes scal = klvI32("SCAL", {1, 1, 1, 1, 1, 1, 1, 1, 1});
  // Nine elements of 32 bytes: 288 bytes, so eight 36-byte blocks and a ninth of zeros.
  std::vector<int32_t> raw(72);
  // Numbering the values from 1 makes each tell its place: block k runs from 9k + 1 to 9k + 9, so
  // block 7 holds 64 to 72.
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = int32_t(i + 1);
  Telemetry t = decode(container("STRM", {scal, klvI32Elements("GPS9", raw, 8)}));
  ASSERT_EQ(t.Gps9.size(), 9u);
  for (size_t k = 0; k < 8; ++k) {
    EXPECT_EQ(t.Gps9[k].Latitude, double(9 * k + 1));
    EXPECT_EQ(t.Gps9[k].Fix, double(9 * k + 9));
  }
  EXPECT_EQ(t.Gps9[8].Latitude, 0.0);
  EXPECT_EQ(t.Gps9[8].Fix, 0.0);
  // 40 bytes: the second block has only 4 bytes, not enough for one read, so all zeros.
  t = decode(container("STRM", {scal, klvI32Elements("GPS9", std::vector<int32_t>(10, 7), 5)}));
  ASSERT_EQ(t.Gps9.size(), 2u);
  EXPECT_EQ(t.Gps9[0].Fix, 7.0);
  // A GPS9 block cut short is dropped whole, unlike a GPS5 element: the 4 bytes left do hold a 7,
  // yet the latitude is 0.
  EXPECT_EQ(t.Gps9[1].Latitude, 0.0);
}

// Element values written back to back, each by its letter.
Bytes packed(std::string_view letters, std::initializer_list<double> values) {
  Bytes b;
  size_t j = 0;
  for (double v : values) {
    // The letters repeat until the values run out: "f" applies to every value, and "sfB" with six
    // values writes two elements of 7 bytes.
    switch (letters[j++ % letters.size()]) {
      case 'b':
      case 'B':
        // Signed and unsigned letters share a branch because the stored bits are the same. The
        // step through a signed integer is needed: converting a negative double straight to an
        // unsigned type is undefined, while −1 as an int becomes 0xFF.
        clipgen::putU8(b, uint8_t(int(v)));
        break;
      case 's':
      case 'S':
        clipgen::putU16(b, uint16_t(int32_t(v)));
        break;
      case 'l':
      case 'L':
        // 64 bits hold both the lowest signed value, −2147483648, and the highest unsigned one,
        // 4294967295, before the cut to 32 bits.
        clipgen::putU32(b, uint32_t(int64_t(v)));
        break;
      case 'f':
        clipgen::putU32(b, std::bit_cast<uint32_t>(float(v)));
        break;
      case 'd':
        clipgen::putU64(b, std::bit_cast<uint64_t>(v));
        break;
      case 'j':
        clipgen::putU64(b, uint64_t(int64_t(v)));
        break;
      default:  // 'J'
        // From 2^63 up the top bit is taken off and added back as an integer. For 2^64 − 2048 the
        // double part is 2^63 − 2048, which is exact, so nothing is rounded.
        clipgen::putU64(b, v >= 0x1p63 ? uint64_t(v - 0x1p63) + (uint64_t(1) << 63) : uint64_t(v));
    }
  }
  return b;
}

Bytes typeUnit(std::string_view letters) {
  // The letters form a single element of that many characters; together they describe one element
  // of the '?' unit that follows in the stream.
  return klv("TYPE", 'c', uint8_t(letters.size()), 1, Bytes(letters.begin(), letters.end()));
}

// Where the type, or TYPE for '?', gives at least three values that fill the element, these are
// read with their own types and the element's size as the step. Otherwise the bytes are read as
// 16-bit numbers, 6 bytes an element.
TEST(PayloadDecoding, ThreeAxisReadByTheDeclaredLayout) {
  struct Case {
    const char* name;
    Bytes children;  // everything of the stream but its "SCAL" of 2
    // The first element in full and the X of the second, which shows how far apart the elements
    // were read. All are half the packed values because of the scale of 2.
    double x0, y0, z0, x1;
  } cases[] = {
      {"float",
       {klv("ACCL", 'f', 12, 2, packed("f", {1.5, -2.25, 0.1f, 8, 0, 0}))},
       0.75,
       -1.125,
       double(0.1f) / 2,
       4},
      {"int8", {klv("ACCL", 'b', 3, 2, packed("b", {-1, 2, -128, 6, 0, 0}))}, -0.5, 1, -64, 3},
      {"uint8", {klv("ACCL", 'B', 3, 2, packed("B", {255, 2, 3, 6, 0, 0}))}, 127.5, 1, 1.5, 3},
      {"uint16", {klv("ACCL", 'S', 6, 2, packed("S", {65535, 2, 3, 6, 0, 0}))}, 32767.5, 1, 1.5, 3},
      {"uint32",
       {klv("ACCL", 'L', 12, 2, packed("L", {4294967295.0, 2, 3, 6, 0, 0}))},
       2147483647.5,
       1,
       1.5,
       3},
      {"int32",
       {klv("ACCL", 'l', 12, 2, packed("l", {-2147483648.0, 2, 3, 6, 0, 0}))},
       -1073741824,
       1,
       1.5,
       3},
      {"float64",
       {klv("ACCL", 'd', 24, 2, packed("d", {0.1, 1e300, -3, 6, 0, 0}))},
       0.05,
       5e299,
       -1.5,
       3},
      {"int64",
       {klv("ACCL", 'j', 24, 2, packed("j", {-5, 0x1p62, 3, 6, 0, 0}))},
       -2.5,
       0x1p61,
       1.5,
       3},
      {"uint64",
       {klv("ACCL", 'J', 24, 2, packed("J", {0x1p64 - 2048, 2, 3, 6, 0, 0}))},
       0x1p63 - 1024,
       1,
       1.5,
       3},
      // Four values an element: the fourth is not used, and the elements are 8 bytes apart.
      {"four int16", {klv("ACCL", 's', 8, 2, packed("s", {2, 4, 6, 99, 8, 0, 0, 99}))}, 1, 2, 3, 4},
      {"complex",
       cat({typeUnit("sfB"), klv("ACCL", '?', 7, 2, packed("sfB", {-2, 0.5, 255, 6, 0, 0}))}), -1,
       0.25, 127.5, 3},
      // No layout with three values: 16-bit numbers back to back, 6 bytes an element.
      {"one float", {klv("ACCL", 'f', 4, 2, packed("f", {-2.5, 0}))}, -8176, 0, 0, 0},
      {"odd size", {klv("ACCL", 's', 5, 2, hex({0, 2, 0, 4, 0, 6, 0, 8, 0, 10}))}, 1, 2, 3, 4},
      {"complex without TYPE",
       {klv("ACCL", '?', 6, 2, packed("s", {2, 4, 6, 8, 10, 12}))},
       1,
       2,
       3,
       4},
      {"TYPE not filling the element",
       cat({typeUnit("ss"), klv("ACCL", '?', 6, 2, packed("s", {2, 4, 6, 8, 10, 12}))}), 1, 2, 3,
       4},
      {"TYPE with another letter",
       cat({typeUnit("ssc"), klv("ACCL", '?', 5, 2, hex({0, 2, 0, 4, 0, 6, 0, 8, 0, 10}))}), 1, 2,
       3, 4},
      {"TYPE of a floating-point scale",
       cat({typeUnit("sFs"), klv("ACCL", '?', 8, 2, packed("s", {2, 4, 6, 8, 10, 12, 14, 16}))}), 1,
       2, 3, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes body = klvI16("SCAL", {2});
    clipgen::append(body, c.children);
    const Telemetry t = decode(container("STRM", body));
    ASSERT_EQ(t.Accl.size(), 2u);
    // In the "one float" case −2.5 is stored as C0 20 00 00. Its first two bytes read as a 16-bit
    // number are −16352, and half of that is −8176.
    EXPECT_EQ(t.Accl[0].X, c.x0);
    EXPECT_EQ(t.Accl[0].Y, c.y0);
    EXPECT_EQ(t.Accl[0].Z, c.z0);
    // With "sFs" the elements are 8 bytes long but read 6 apart, so this X is the fourth number, 8
    // / 2 = 4; a step of 8 would give 10 / 2 = 5.
    EXPECT_EQ(t.Accl[1].X, c.x1);
  }
  // The scale requirements stay: a float unit under a 32-bit scale gives nothing.
  EXPECT_TRUE(decode(container("STRM", {klvI32("SCAL", {1}),
                                        klv("ACCL", 'f', 12, 1, packed("f", {1, 2, 3}))}))
                  .Accl.empty());
}

// In the order of the GPS9 fields: days and fix are divided by 1, seconds by 1000 and DOP by 100,
// so 48576899 is 48576.899 s.
const Bytes kGps9Scales = klvI32("SCAL", {10000000, 10000000, 1000, 1000, 100, 1, 1000, 100, 1});

TEST(PayloadDecoding, GpsReadByTheDeclaredLayout) {
  // GPS9 as cameras write it: seven 32-bit values, then DOP and fix as 16 bits.
  const Bytes gps9 =
      klv("GPS9", '?', 32, 2,
          packed("lllllllSS", {424261529, -86499795, 34098, 18, 1, 8298, 48576899, 179, 3,
                               424261529, -86499795, 34071, 42, 3, 8298, 48577000, 65535, 2}));
  // The nine letters add up to 7 × 4 + 2 × 2 = 32 bytes, the size of the element, which is what
  // makes the layout usable.
  Telemetry t = decode(container("STRM", {typeUnit("lllllllSS"), kGps9Scales, gps9}));
  ASSERT_EQ(t.Gps9.size(), 2u);
  expectGps9(t.Gps9[0], kHero11First);
  EXPECT_EQ(t.Gps9[1].Altitude, 34.071);
  // 65535 / 100. Read as a signed number it would be −0.01.
  EXPECT_EQ(t.Gps9[1].DOP, 655.35);  // unsigned
  EXPECT_EQ(t.Gps9[1].Fix, 2.0);

  // A layout of more values than the decoder takes: the rest are skipped, element by element.
  t = decode(container(
      "STRM", {kGps5Scales, klv("GPS5", 'l', 28, 2,
                                packed("l", {1, 2, 3, 4, 5, 6, 7, 10, 20, 30, 40, 50, 60, 70}))}));
  ASSERT_EQ(t.Gps5.size(), 2u);
  EXPECT_EQ(t.Gps5[0].Speed3D, 0.05);
  // Element 1 starts 28 bytes in, at the 10. A step of the five values used, 20 bytes, would have
  // started it at the 6. A plain 'l' needs no TYPE.
  EXPECT_EQ(t.Gps5[1].Latitude, 10 / 1e7);
  EXPECT_EQ(t.Gps5[1].Speed3D, 0.5);

  // A TYPE whose sizes do not add up to the element leaves the fixed 36-byte reading.
  t = decode(
      container("STRM", {typeUnit("lllllllSS"), kGps9Scales,
                         klv("GPS9", '?', 36, 1, packed("l", {1, 2, 3, 4, 5, 6, 7, 8, 9}))}));
  ASSERT_EQ(t.Gps9.size(), 1u);
  // The letters describe 32 bytes but the element has 36, so all nine values are read as 32 bits:
  // the eighth gives 8 / 100, the ninth a fix of 9.
  EXPECT_EQ(t.Gps9[0].DOP, 0.08);
  EXPECT_EQ(t.Gps9[0].Fix, 9.0);
}

TEST(PayloadDecoding, Gps9TimedByItsOwnGpsTime) {
  // `extra` goes in front, so that TYPE and GPSU come before the scales and samples they apply to.
  auto stream = [](Bytes extra, Bytes samples) {
    Bytes body = extra;
    clipgen::append(body, kGps9Scales);
    clipgen::append(body, samples);
    return container("STRM", body);
  };
  const Bytes camera =
      klv("GPS9", '?', 32, 3, packed("lllllllSS", {1, 1, 1, 1, 1, 8298, 48576899, 1, 3,  //
                                                   1, 1, 1, 1, 1, 8298, 48577000, 1, 3,  //
                                                   1, 1, 1, 1, 1, 0,    48577100, 1, 0}));
  Telemetry t = decode(stream(typeUnit("lllllllSS"), camera), 1000, 1000, 4000);
  ASSERT_EQ(t.Gps9.size(), 3u);
  // 8298 days counted from 2000-01-01 are 2022-09-20, and 48576.899 s into that day is
  // 13:29:36.899. The payload's start of 4000 ms plays no part.
  EXPECT_EQ(nanosText(t.Gps9[0].Time), "2022-09-20T13:29:36.899Z");
  EXPECT_EQ(nanosText(t.Gps9[1].Time), "2022-09-20T13:29:37Z");
  EXPECT_TRUE(t.Gps9[2].Time.isZero());  // no GPS date yet
  EXPECT_FALSE(t.GpsBaseTime);           // and nothing to announce

  // The older fixed form is timed the same way.
  t = decode(stream({}, klvI32Elements("GPS9", {1, 1, 1, 1, 1, 8298, 48576899, 1, 3}, 9)));
  ASSERT_EQ(t.Gps9.size(), 1u);
  EXPECT_EQ(nanosText(t.Gps9[0].Time), "2022-09-20T13:29:36.899Z");

  // With a GPSU in the stream the base time decides.
  t = decode(stream(cat({gpsu("240501123456.000"), typeUnit("lllllllSS")}), camera), 1000, 900,
             4000);
  EXPECT_EQ(nanosText(t.Gps9[0].Time), "2024-05-01T12:34:56Z");
  // Three elements in 900 ms are 300 ms apart, so the third lies 600 ms after the base. It gets a
  // time although its own day count is 0.
  EXPECT_EQ(nanosText(t.Gps9[2].Time), "2024-05-01T12:34:56.6Z");
}

TEST(PayloadDecoding, ZeroAndNegativeScales) {
  // Scales are not checked for zero: the division follows floating-point rules, giving 7 / 0 = +∞,
  // −7 / 0 = −∞, 0 / 0 = NaN and 0 / −5 = −0.
  const Telemetry t = decode(container(
      "STRM", {klvI32("SCAL", {0, 0, 0, -5, -1}), klvI32Elements("GPS5", {7, -7, 0, 0, 3}, 5)}));
  ASSERT_EQ(t.Gps5.size(), 1u);
  const GPS5Sample& g = t.Gps5[0];
  EXPECT_EQ(g.Latitude, std::numeric_limits<double>::infinity());
  EXPECT_EQ(g.Longitude, -std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(g.Altitude));
  EXPECT_EQ(g.Speed2D, 0.0);
  EXPECT_TRUE(std::signbit(g.Speed2D));
  EXPECT_EQ(g.Speed3D, -3.0);
}

TEST(PayloadDecoding, LastStreamOfAKindWins) {
  auto accl = [](std::vector<int16_t> v, Bytes scal) {
    return container("STRM", {scal, klvI16Elements("ACCL", v, 3)});
  };
  // Two records here against one or none in the second stream, so the count alone shows if any of
  // these were kept.
  const Bytes first = accl({1, 2, 3, 4, 5, 6}, klvI16("SCAL", {1}));
  struct Case {
    const char* name;
    Bytes second;
    size_t count;
  } cases[] = {
      {"second has elements", accl({9, 9, 9}, klvI16("SCAL", {1})), 1},
      {"second is empty", accl({}, klvI16("SCAL", {1})), 0},
      {"second has the wrong scale", accl({9, 9, 9}, klvI32("SCAL", {1})), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The later stream replaces the earlier even when it gives no records, because it is empty or
    // its scale does not fit; there is no falling back.
    const Telemetry t = decode(cat({first, c.second}));
    ASSERT_EQ(t.Accl.size(), c.count);
    if (c.count == 1) {
      EXPECT_EQ(t.Accl[0].X, 9.0);
    }
  }
}

TEST(ValueScreen, FirstNonFiniteValueOfAList) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    Telemetry t;
    const char* want;  // of the first list that has one
  };
  Case cases[] = {{"nan", {}, "NaN"},     {"+inf", {}, "+Inf"},   {"-inf", {}, "-Inf"},
                  {"fields", {}, "-Inf"}, {"records", {}, "NaN"}, {"none", {}, nullptr}};
  cases[0].t.Grav.push_back({0, {}, 1, 2, kNaN});
  // The infinity is in the record's first member, ahead of the measured values, so that member is
  // screened too.
  cases[1].t.Gps9.push_back({kInf, {}, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  cases[2].t.Gyro.push_back({0, {}, -kInf});
  // Two bad values in one record: the earlier field is reported, −Inf and not the NaN at the end.
  cases[3].t.Gps5.push_back({0, {}, 0, -kInf, 0, 0, 0, 0, kNaN});
  cases[4].t.Accl.resize(1000);
  // The earlier record decides, even though the infinity of the next one sits in an earlier field.
  // Both are near the end of a long list, so the whole list has to be searched.
  cases[4].t.Accl[998].Z = kNaN;
  cases[4].t.Accl[999].X = kInf;
  // Negative zero and a value close to the largest double are finite and must not be reported.
  cases[5].t.Gps9.push_back({0, {}, -0.0, 1e308, 0, 0, 0, 0, 0, 0, 0});
  for (const Case& c : cases) {
    std::optional<std::string_view> got;
    forEachKind([&](const auto&, auto k) {
      // Once a name is found the remaining lists are skipped, so an empty list later on cannot
      // overwrite it. `k` is passed as a value whose type carries the constant, which lets it
      // serve as a template argument.
      if (!got) got = firstNonFiniteName(listOf<k>(c.t));
    });
    // The null of the "none" case is turned into an empty optional first, since a `string_view`
    // must not be made from a null pointer.
    EXPECT_EQ(got, c.want ? std::optional<std::string_view>(c.want) : std::nullopt) << c.name;
  }
}

}  // namespace
}  // namespace tw
