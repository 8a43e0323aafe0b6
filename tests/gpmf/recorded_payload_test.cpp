// Payloads recorded by real cameras, and payloads from the clip generator.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "gpmf/fixtures.hpp"

namespace tw {
namespace {

using namespace tw::testing;

struct Axes {
  double x, y, z;
};

struct Recorded {
  const char* file;
  size_t streams, accl, gyro, gps5;
  Axes accl0, gyro0;
  double lat0, lon0, alt0, speed2d0, speed3d0, hdop;
  uint32_t fix;
  UtcTime base;
};

// The expected values were read off the bytes with xxd; offsets are into the file.
const Recorded kRecorded[] = {
    // ACCL at 184: 0FF4 FFB4 0183, SCAL 01A2 (418). GYRO at 1488: 00B9 0099 0069, SCAL 0EAB
    // (3755). GPS5 at 4076: 13BEB3C9 BA11443A FFFFB128 000000A7 00000013, SCAL 1e7 1e7 1000
    // 1000 100; GPSF 3, GPSP 025E (606), GPSU "170417173103.000".
    {"hero5.raw",
     4,
     199,
     399,
     18,
     {4084 / 418.0, -76 / 418.0, 387 / 418.0},
     {185 / 3755.0, 153 / 3755.0, 105 / 3755.0},
     33.1264969,
     -117.3273542,
     -20.184,
     0.167,
     0.19,
     6.06,
     3,
     UtcTime::fromCivil(2017, 4, 17, 17, 31, 3)},
    // ACCL at 188: 104B 0017 0523, SCAL 418. GPS5 at 2936: 13BEB606 BA114CFD FFFFB904 00000625
    // 0000009D; GPSF 0, GPSP 270F (9999), GPSU "180124192801.699".
    {"hero6.raw",
     8,
     204,
     204,
     17,
     {4171 / 418.0, 23 / 418.0, 1315 / 418.0},
     {},
     33.1265542,
     -117.3271299,
     -18.172,
     1.573,
     1.57,
     99.99,
     0,
     UtcTime::fromCivil(2018, 1, 24, 19, 28, 1).plusNanos(699'000'000)},
    // ACCL at 196: FFED 007B 10C7, SCAL 418. GYRO at 1540: 7780 A640 8A90, SCAL 0756 (1878).
    // GPS5 at 2908: 13BEBD06 BA1140B0 FFFFBE49 0 0; GPSU "180323225139.829".
    {"hero6+ble.raw",
     8,
     198,
     198,
     18,
     {-19 / 418.0, 123 / 418.0, 4295 / 418.0},
     {30592 / 1878.0, -22976 / 1878.0, -30064 / 1878.0},
     33.1267334,
     -117.3274448,
     -16.823,
     0,
     0,
     99.99,
     0,
     UtcTime::fromCivil(2018, 3, 23, 22, 51, 39).plusNanos(829'000'000)},
    // ACCL is of type 'f' with 12-byte elements and a SCAL of 1, read as three floats: at
    // 200, C018CDC8 C080EB2D 40D6E3D4. GYRO at 2688: FF07 0138 FE50, SCAL 03AB
    // (939). GPS5 at 23044: 13BEB8FB BA1140EE FFFFB7A4 000002C6 00000045; GPSF 3, GPSP 02A2
    // (674), GPSU "180323172537.375".
    {"Fusion.raw",
     4,
     197,
     3300,
     19,
     {-2.3875598907470703, -4.028707981109619, 6.715311050415039},
     {-249 / 939.0, 312 / 939.0, -432 / 939.0},
     33.1266299,
     -117.3274386,
     -18.524,
     0.71,
     0.69,
     6.74,
     3,
     UtcTime::fromCivil(2018, 3, 23, 17, 25, 37).plusNanos(375'000'000)},
};

TEST(RecordedPayloads, DecodeByHandCheckedValues) {
  for (const Recorded& r : kRecorded) {
    SCOPED_TRACE(r.file);
    const Bytes b = readRecording(r.file);
    Result<UnitList> read = readUnits(b);
    ASSERT_TRUE(readWhole(read));
    EXPECT_EQ(findAndParseStreams(read.value().units).size(), r.streams);

    Result<Telemetry> res = ParseSamplePayload(b, 1000, 1001, 2002);
    ASSERT_TRUE(res.ok()) << res.err().message();
    const Telemetry& t = res.value();
    ASSERT_EQ(t.Accl.size(), r.accl);
    ASSERT_EQ(t.Gyro.size(), r.gyro);
    ASSERT_EQ(t.Gps5.size(), r.gps5);
    EXPECT_TRUE(t.Grav.empty());
    EXPECT_TRUE(t.Gps9.empty());

    EXPECT_EQ(t.Accl[0].X, r.accl0.x);
    EXPECT_EQ(t.Accl[0].Y, r.accl0.y);
    EXPECT_EQ(t.Accl[0].Z, r.accl0.z);
    if (r.gyro0.x != 0) {
      EXPECT_EQ(t.Gyro[0].X, r.gyro0.x);
      EXPECT_EQ(t.Gyro[0].Y, r.gyro0.y);
      EXPECT_EQ(t.Gyro[0].Z, r.gyro0.z);
    }
    const GPS5Sample& g = t.Gps5[0];
    EXPECT_EQ(g.Latitude, r.lat0);
    EXPECT_EQ(g.Longitude, r.lon0);
    EXPECT_EQ(g.Altitude, r.alt0);
    EXPECT_EQ(g.Speed2D, r.speed2d0);
    EXPECT_EQ(g.Speed3D, r.speed3d0);
    EXPECT_EQ(g.HDOP, r.hdop);
    EXPECT_EQ(g.Fix, r.fix);
    EXPECT_EQ(t.GpsBaseTime, r.base);
    // Element 0 sits at the payload CTS and at the base time, which marks the payload's
    // start; the IMU streams carry no base time of their own.
    EXPECT_EQ(g.CTS, 2002.0);
    EXPECT_EQ(g.Time, r.base);
    EXPECT_EQ(t.Accl[0].CTS, 2002.0);
    EXPECT_TRUE(t.Accl.back().Time.isZero());
  }
}

std::string nanosText(UtcTime t) {
  char buf[kMaxTimeChars];
  return std::string(buf, formatTimeNanos(buf, t));
}

TEST(RecordedPayloads, Hero11Gps9ByItsType) {
  const std::vector<Bytes> payloads = clipgen::splitPayloads(readRecording("hero11.raw"));
  ASSERT_EQ(payloads.size(), 11u);
  Result<Telemetry> first = ParseSamplePayload(payloads[0], 1000, 1000, 0);
  ASSERT_TRUE(first.ok()) << first.err().message();
  const RecordList<GPS9Sample>& g = first.value().Gps9;
  ASSERT_EQ(g.size(), 10u);
  expectGps9(g[0], kHero11First);
  EXPECT_EQ(nanosText(g[0].Time), "2022-09-20T13:29:36.899Z");
  EXPECT_EQ(nanosText(g[1].Time), "2022-09-20T13:29:37Z");

  // The camera writes the same fixes as GPS5 and GPS9: every element of every payload must
  // agree, which only holds when each GPS9 element is read from its own 32 bytes.
  size_t fixes = 0;
  for (const Bytes& p : payloads) {
    Result<Telemetry> r = ParseSamplePayload(p, 1000, 1000, 0);
    ASSERT_TRUE(r.ok()) << r.err().message();
    const Telemetry& t = r.value();
    ASSERT_EQ(t.Gps9.size(), t.Gps5.size());
    for (size_t i = 0; i < t.Gps9.size(); ++i) {
      EXPECT_EQ(t.Gps9[i].Latitude, t.Gps5[i].Latitude);
      EXPECT_EQ(t.Gps9[i].Longitude, t.Gps5[i].Longitude);
      EXPECT_EQ(t.Gps9[i].Altitude, t.Gps5[i].Altitude);
      EXPECT_EQ(t.Gps9[i].Speed3D, t.Gps5[i].Speed3D);
      EXPECT_EQ(t.Gps9[i].Fix, 3.0);
      EXPECT_FALSE(t.Gps9[i].Time.isZero());
    }
    fixes += t.Gps9.size();
  }
  EXPECT_EQ(fixes, 110u);
}

TEST(GeneratedPayloads, DecodeToTheSummary) {
  clipgen::GpmfOptions o;
  o.seconds = 4;
  o.seed = 7;
  o.gps9 = true;
  const clipgen::GpmfClip clip = clipgen::generateGpmf(o);
  ASSERT_EQ(clip.payloads.size(), 4u);

  Telemetry all;
  std::optional<UtcTime> firstBase;
  for (size_t k = 0; k < clip.payloads.size(); ++k) {
    Result<Telemetry> r = ParseSamplePayload(clip.payloads[k], 1000, 1000, double(k) * 1000);
    ASSERT_TRUE(r.ok()) << r.err().message();
    const Telemetry& t = r.value();
    if (!firstBase) firstBase = t.GpsBaseTime;
    // ACCL at 200 Hz: 5 ms apart from the payload's start.
    ASSERT_EQ(t.Accl.size(), 200u);
    EXPECT_EQ(t.Accl[3].CTS, double(k) * 1000 + 15);
    all.Accl.insert(all.Accl.end(), t.Accl.begin(), t.Accl.end());
    all.Gyro.insert(all.Gyro.end(), t.Gyro.begin(), t.Gyro.end());
    all.Grav.insert(all.Grav.end(), t.Grav.begin(), t.Grav.end());
    all.Gps5.insert(all.Gps5.end(), t.Gps5.begin(), t.Gps5.end());
    all.Gps9.insert(all.Gps9.end(), t.Gps9.begin(), t.Gps9.end());
  }
  const clipgen::GpmfSummary& s = clip.summary;
  EXPECT_EQ(all.Accl.size(), s.accl);
  EXPECT_EQ(all.Gyro.size(), s.gyro);
  EXPECT_EQ(all.Grav.size(), s.grav);
  EXPECT_EQ(all.Gps5.size(), s.gps5);
  EXPECT_EQ(all.Gps9.size(), s.gps9);
  EXPECT_EQ(s.accl, 800u);
  EXPECT_EQ(s.grav, 240u);
  EXPECT_EQ(s.gps5, 72u);
  EXPECT_EQ(firstBase, s.gpsBaseTime);
  EXPECT_EQ(all.Gps5.front().Latitude, s.firstGps5.latitude);
  EXPECT_EQ(all.Gps5.front().Longitude, s.firstGps5.longitude);
  EXPECT_EQ(all.Gps5.front().Altitude, s.firstGps5.altitude);
  EXPECT_EQ(all.Gps5.back().Latitude, s.lastGps5.latitude);
  EXPECT_EQ(all.Gps5.back().Longitude, s.lastGps5.longitude);
  EXPECT_EQ(all.Gps5.back().Altitude, s.lastGps5.altitude);
  // Both GPS kinds follow the same track, and the values are plausible and moving.
  EXPECT_EQ(all.Gps9.back().Latitude, s.lastGps5.latitude);
  EXPECT_EQ(all.Gps9.back().Fix, 3.0);
  EXPECT_EQ(all.Gps5.back().Fix, 3u);
  EXPECT_NE(s.firstGps5.latitude, s.lastGps5.latitude);
  EXPECT_NEAR(s.firstGps5.latitude, 47.4, 0.2);
  EXPECT_NEAR(all.Accl[100].X, 9.8, 2);
  EXPECT_NEAR(all.Grav[100].X, 1, 0.1);
  EXPECT_EQ(all.Gps5[1].Time, s.gpsBaseTime->plusNanos(55555555));
}

TEST(GeneratedPayloads, OptionsAndReproducibility) {
  clipgen::GpmfOptions o;
  o.seconds = 2;
  const clipgen::GpmfClip a = clipgen::generateGpmf(o), b = clipgen::generateGpmf(o);
  EXPECT_EQ(a.payloads, b.payloads);
  o.seed = 2;
  EXPECT_NE(clipgen::generateGpmf(o).payloads, a.payloads);

  o.gpsu = false;
  clipgen::GpmfClip c = clipgen::generateGpmf(o);
  Result<Telemetry> r = ParseSamplePayload(c.payloads[0], 1000, 1000, 0);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r.value().GpsBaseTime);
  EXPECT_FALSE(c.summary.gpsBaseTime);
  ASSERT_EQ(r.value().Gps5.size(), 18u);
  EXPECT_TRUE(r.value().Gps5[5].Time.isZero());

  o.gps5 = false;
  o.accl = false;
  o.grav = false;
  c = clipgen::generateGpmf(o);
  r = ParseSamplePayload(c.payloads[1], 1000, 1000, 0);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.value().Gps5.empty() && r.value().Accl.empty() && r.value().Grav.empty());
  EXPECT_EQ(r.value().Gyro.size(), 200u);
  EXPECT_EQ(c.summary.gps5 + c.summary.accl + c.summary.grav, 0u);
  EXPECT_EQ(c.summary.gyro, 400u);

  o.seconds = 0;
  EXPECT_TRUE(clipgen::generateGpmf(o).payloads.empty());
}

}  // namespace
}  // namespace tw
