// What the tests of the output files share: a folder of their own, and sample telemetry with
// the texts it gives.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "gpmf/record_source.hpp"
#include "gpmf/records.hpp"
#include "gpmf/stream_kinds.hpp"
#include "platform/fixtures.hpp"
#include "platform/utc_time.hpp"
#include "support/telemetry.hpp"
#include "support/texts.hpp"

namespace tw::testing {

namespace fs = std::filesystem;

inline constexpr double kInf = std::numeric_limits<double>::infinity();
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A whole second, so nanoseconds added to it show directly in the texts: plusNanos(1'234'567'800)
// reads 12:34:57.234 in GPX.
inline const UtcTime kBase = UtcTime::fromCivil(2024, 5, 1, 12, 34, 56);

// The writers' files, in a fresh folder per test.
class WriterFiles : public TempDirTest {
 protected:
  std::string path(const char* name) const { return (dir_ / name).string(); }

  // Replaces whatever the file held. The stream is a temporary, closed when the statement ends, so
  // the bytes are out before a writer opens the same path.
  static void put(const std::string& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
  }
};

// Records held in lists, as a source for the writers: the lists of a Telemetry taken as the
// whole track's.
class TelemetrySource final : public RecordSource {
 public:
  // Owns the records: the spans that runs() hands out view t_ and hold only while this source
  // lives.
  explicit TelemetrySource(Telemetry t) : t_(std::move(t)) {}

  size_t count(size_t kind) const override {
    size_t n = 0;
    // The kind is a run-time number while listOf needs a constant, so every kind is tried in turn;
    // a number that matches none counts 0.
    forEachKind([&](const auto&, auto i) {
      if (i == kind) n = listOf<i>(t_).size();
    });
    return n;
  }
  size_t withFix(size_t kind) const override {
    size_t n = 0;
    forEachKind([&](const auto& k, auto i) {
      // Decided at compile time, so rows that are not GPS need no hasFix; they count 0.
      if constexpr (std::decay_t<decltype(k)>::kGps) {
        if (i == kind) {
          for (const auto& r : listOf<i>(t_)) n += k.hasFix(r);
        }
      }
    });
    return n;
  }

  // Its records of the range in one run, made as they are.
  void runs(size_t begin, size_t end, AnyRunReader reader) const override {
    // The type of the reader picks the list, so a reader cannot be handed records of another kind.
    std::visit(
        [&]<size_t K>(RunReader<K>* to) {
          const auto& list = listOf<K>(t_);
          // Checked before the subtraction below, which is unsigned and would wrap. A failed
          // assert leaves the lambda, and the reader gets no records.
          ASSERT_LE(begin, end);
          ASSERT_LE(end, list.size());
          // An empty range makes no call; begin 1 and end 3 give one run of two records.
          if (begin < end) to->records(std::span(list).subspan(begin, end - begin));
        },
        reader);
  }

 private:
  Telemetry t_;
};

// Every record of row K of a source.
template <size_t K>
RecordList<RecordOf<K>> allRecords(const RecordSource& source) {
  class All final : public RecordReader<K> {
   public:
    void records(std::span<const RecordOf<K>> run) override {
      // Appends, so a range that arrives in several runs still ends up as one list in order.
      list.insert(list.end(), run.begin(), run.end());
    }
    RecordList<RecordOf<K>> list;
  } all;
  source.runs(0, source.count(K), &all);
  // A member of a local object is not moved on return by itself; without std::move the whole list
  // would be copied.
  return std::move(all.list);
}

// The JSON and GPX texts of records held in lists.
inline std::string jsonTextOf(Telemetry t) {
  return buildJsonText(TelemetrySource(std::move(t)));
}
inline std::string gpxTextOf(Telemetry t) {
  return buildGpxText(TelemetrySource(std::move(t)));
}

// Values at the edges of the number forms, field by field the source of kSampleJson: change both
// together. 1e-7 and 1e21 take an exponent there, 0.000001 does not, and -0.0 keeps its sign.
inline Telemetry sampleTelemetry() {
  Telemetry t;
  t.GpsBaseTime = kBase;  // never written
  t.Accl.push_back({0, UtcTime{}, -0.0, 1e-7, 0.000001});
  t.Accl.push_back({1000.9999999999999, kBase.plusNanos(500'000'000), 9.81, -100, 1e21});
  t.Gps5.push_back(
      {16.5, kBase.plusNanos(1), 37.7749295, -122.4194155, 12, 1.2345, 0.0005, 3, 1.005});
  // Here the dop comes before the fix, the reverse of GPS5. The text shows 12:34:56 without a
  // fraction although the seconds are 45296.5: the time written is the record's own.
  t.Gps9.push_back({0.1, kBase, 1, 2, 3, 4, 5, 8887, 45296.5, 1.5, 2.5});
  return t;
}

// The empty GYRO and GRAV lists leave no key. The text ends at the brace, with no line end, unlike
// the GPX one.
inline constexpr const char* kSampleJson = R"({
  "ACCL": [
    {
      "cts": 0,
      "time": "0001-01-01T00:00:00Z",
      "x": -0,
      "y": 1e-7,
      "z": 0.000001
    },
    {
      "cts": 1000.9999999999999,
      "time": "2024-05-01T12:34:56.5Z",
      "x": 9.81,
      "y": -100,
      "z": 1e+21
    }
  ],
  "GPS5": [
    {
      "cts": 16.5,
      "time": "2024-05-01T12:34:56.000000001Z",
      "latitude": 37.7749295,
      "longitude": -122.4194155,
      "altitude": 12,
      "speed_2d": 1.2345,
      "speed_3d": 0.0005,
      "fix": 3,
      "hdop": 1.005
    }
  ],
  "GPS9": [
    {
      "cts": 0.1,
      "time": "2024-05-01T12:34:56Z",
      "latitude": 1,
      "longitude": 2,
      "altitude": 3,
      "speed_2d": 4,
      "speed_3d": 5,
      "days": 8887,
      "seconds": 45296.5,
      "dop": 1.5,
      "fix": 2.5
    }
  ]
})";

// The order of the arguments is not that of the record: fix and hdop come before the two speeds,
// while a braced GPS5Sample has them last.
inline GPS5Sample gps5(UtcTime time, double lat, double lon, double ele, uint32_t fix, double hdop,
                       double s2, double s3) {
  GPS5Sample s;
  s.CTS = 77;  // never read by the GPX writer
  s.Time = time;
  s.Latitude = lat;
  s.Longitude = lon;
  s.Altitude = ele;
  s.Fix = fix;
  s.HDOP = hdop;
  s.Speed2D = s2;
  s.Speed3D = s3;
  return s;
}

// The text of sampleTrack(). Positions and heights never take an exponent here: 1e-7 reads
// 0.0000001, and 1e21 is written out in full.
inline constexpr const char* kSampleGpx = R"(<?xml version="1.0" encoding="UTF-8"?>
<gpx version="1.1" creator="Trackwright" xmlns="http://www.topografix.com/GPX/1/1">
  <trk>
    <name>GoPro Track</name>
    <trkseg>
      <trkpt lat="12" lon="37.7749295">
        <ele>-0</ele>
        <time>2024-05-01T12:34:57.234Z</time>
        <fix>3</fix>
        <hdop>1.00</hdop>
        <cmt>2dSpeed: 1.234; 3dSpeed: 0.001</cmt>
      </trkpt>
      <trkpt lat="0.0000001" lon="-122.4194155">
        <ele>1000000000000000000000</ele>
        <time>2024-05-01T12:34:56.999Z</time>
        <fix>2</fix>
        <hdop>0.38</hdop>
        <cmt>2dSpeed: NaN; 3dSpeed: -0.000</cmt>
      </trkpt>
    </trkseg>
  </trk>
</gpx>
)";

// Three records that give two points. The second point is earlier than the first (56.999 after
// 57.234), so the text must keep the order of the list. The decimals round from the stored
// doubles: 1.005 lies just below its decimal form and gives 1.00, 0.0005 just above and gives
// 0.001, and 0.375 is an exact tie that goes to the even 0.38.
inline Telemetry sampleTrack() {
  Telemetry t;
  t.Gps5.push_back(
      gps5(kBase.plusNanos(1'234'567'800), 12, 37.7749295, -0.0, 3, 1.005, 1.2345, 0.0005));
  // No fix: no point.
  t.Gps5.push_back(gps5(kBase, 1, 2, 3, 1, 1, 1, 1));
  t.Gps5.push_back(
      gps5(kBase.plusNanos(999'999'900), 1e-7, -122.4194155, 1e21, 2, 0.375, kNaN, -0.0004));
  return t;
}

}  // namespace tw::testing
