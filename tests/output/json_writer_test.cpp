#include "output/json_writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "gpmf/fixtures.hpp"
#include "mp4/mp4_extractor.hpp"
#include "output/fixtures.hpp"
#include "output/gpx_writer.hpp"
#include "platform/number_format.hpp"

namespace tw {
namespace {

using namespace tw::testing;

TEST(JsonText, GoldenLayout) {
  EXPECT_EQ(jsonTextOf(sampleTelemetry()), kSampleJson);
}

TEST(JsonText, EmptyTelemetryIsBraces) {
  Telemetry t;
  t.GpsBaseTime = kBase;
  EXPECT_EQ(jsonTextOf(t), "{}");
}

TEST(JsonText, OnlyNonEmptyListsInFixedOrder) {
  const char* keys[] = {"\"ACCL\"", "\"GYRO\"", "\"GPS5\"", "\"GPS9\"", "\"GRAV\""};
  for (unsigned mask = 0; mask < 32; ++mask) {
    Telemetry t;
    if (mask & 1) t.Accl.resize(2);
    if (mask & 2) t.Gyro.resize(1);
    if (mask & 4) t.Gps5.resize(1);
    if (mask & 8) t.Gps9.resize(3);
    if (mask & 16) t.Grav.resize(1);
    std::string text = jsonTextOf(t);
    size_t last = 0;
    for (unsigned k = 0; k < 5; ++k) {
      size_t at = text.find(keys[k]);
      if (!(mask & (1u << k))) {
        EXPECT_EQ(at, std::string::npos) << mask << keys[k];
        continue;
      }
      ASSERT_NE(at, std::string::npos) << mask << keys[k];
      EXPECT_GT(at, last) << mask << keys[k];
      EXPECT_EQ(text.compare(at - 3, 3, "\n  "), 0);
      last = at;
    }
    EXPECT_EQ(text.find(" \n"), std::string::npos);
    if (mask != 0) {
      EXPECT_EQ(text.substr(text.size() - 7), "}\n  ]\n}");
    }
  }
}

TEST(JsonText, OnlyGps5) {
  Telemetry t;
  t.Gps5.push_back({});
  const std::string want =
      "{\n  \"GPS5\": [\n    {\n      \"cts\": 0,\n      \"time\": \"0001-01-01T00:00:00Z\",\n"
      "      \"latitude\": 0,\n      \"longitude\": 0,\n      \"altitude\": 0,\n"
      "      \"speed_2d\": 0,\n      \"speed_3d\": 0,\n      \"fix\": 0,\n      \"hdop\": 0\n"
      "    }\n  ]\n}";
  EXPECT_EQ(jsonTextOf(t), want);
}

// A value JSON cannot hold never reaches the text: the loop drops its list. Should one come
// through, the run stops as on any broken rule of its own.
TEST(JsonText, AValueJsonCannotHoldIsABrokenRule) {
  Telemetry t;
  t.Grav.push_back({0, {}, 1, 2, kNaN});
  EXPECT_THROW(jsonTextOf(t), ContractViolation);
}

TEST(JsonText, WorstCaseRecordsFitTheirBound) {
  // The longest number forms everywhere; under the address sanitizer an overrun would show.
  const double a = -1.2345678901234567e-308, b = -1.2345678901234567e-6;
  const UtcTime late{UtcTime::fromCivil(9999, 12, 31, 23, 59, 59).seconds, 123'456'789};
  Telemetry t;
  // Enough records to fill whole parts of the file with the longest forms.
  for (int i = 0; i < 20000; ++i) {
    t.Accl.push_back({a, late, b, a, b});
    t.Gps9.push_back({a, late, b, a, b, a, b, a, b, a, b});
  }
  for (int i = 0; i < 100; ++i) {
    t.Gyro.push_back({a, late, b, a, b});
    t.Grav.push_back({a, late, b, a, b});
    t.Gps5.push_back({a, late, b, a, b, a, b, 4294967295u, a});
  }
  const std::string r = jsonTextOf(t);
  EXPECT_NE(r.find("\"fix\": 4294967295,"), std::string::npos);
  EXPECT_NE(r.find("\"x\": -0.0000012345678901234567,"), std::string::npos);
  EXPECT_NE(r.find("\"time\": \"9999-12-31T23:59:59.123456789Z\""), std::string::npos);
}

// Every "x" value line of a JSON text, in order.
std::vector<std::string> xValues(const std::string& text) {
  std::vector<std::string> out;
  const std::string key = "\n      \"x\": ";
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
    const size_t from = at + key.size();
    out.push_back(text.substr(from, text.find_first_of(",\n", from) - from));
  }
  return out;
}

TEST(JsonText, RecurringValuesKeepTheirForm) {
  // Thousands of recurring values, more than the text table holds without sharing slots,
  // interleaved with values that never recur; each must read as when formatted alone.
  Telemetry t;
  std::vector<double> want;
  for (int i = 0; i < 40000; ++i) {
    const double x = i % 3 == 0 ? double(i) * 1e-9 : double((i * 7919) % 12000 - 6000) / 418;
    t.Accl.push_back({double(i), UtcTime{}, x, -x, x * 1e-7});
    want.push_back(x);
  }
  const std::vector<std::string> got = xValues(jsonTextOf(t));
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    char buf[kMaxNumberChars];
    ASSERT_EQ(got[i], std::string(buf, formatJsonNumber(buf, want[i]))) << i;
  }
}

// The text of records [begin, end) of a list as the file holds them (from the first
// "\n    {" to the last "}"), formatted in a text of their own.
template <class R>
std::string recordsAlone(const Telemetry& t, RecordList<R> Telemetry::*list, size_t begin,
                         size_t end) {
  Telemetry few;
  (few.*list).assign((t.*list).begin() + begin, (t.*list).begin() + end);
  const std::string text = jsonTextOf(few);
  const size_t from = text.find('[') + 1;
  return text.substr(from, text.rfind("\n  ]") - from);
}

// A list's records formatted a thousand at a time, joined as the file joins them.
template <class R>
std::string joined(const Telemetry& t, RecordList<R> Telemetry::*list) {
  std::string out;
  for (size_t b = 0; b < (t.*list).size(); b += 1000) {
    if (b) out += ',';
    out += recordsAlone(t, list, b, std::min((t.*list).size(), b + 1000));
  }
  return out;
}

// Three-axis records are written straight from their sample bytes where their reading allows,
// and their text is the records' own. Both ways run on every fixture (from no text on, and
// never): a real camera's two devices, generated clips, elements of four 16-bit values, of two
// (the third reads as 0), of floats, streams with base times a clock step apart, more scales
// than have texts, the scale with the longest texts, payloads that fail.
TEST(JsonText, StraightFromTheBytesIsTheRecordsText) {
  using Payloads = std::vector<std::pair<Bytes, uint32_t>>;
  auto axis = [](const char* key, int16_t scale, uint8_t size, const Bytes& values,
                 std::string_view when = "") {
    Bytes body = when.empty() ? Bytes{} : gpsu(when);
    clipgen::append(body, clipgen::klvI16("SCAL", {scale}));
    clipgen::append(body, clipgen::klv(key, 's', size, uint16_t(values.size() / size), values));
    return clipgen::container("STRM", body);
  };
  Bytes raw;
  for (int i = 0; i < 96; ++i) clipgen::putU16(raw, uint16_t(i * 683 - 32768));
  const struct {
    const char* name;
    SampleList samples;
  } fixtures[] = {
      {"karma.mp4",
       [] {
         const Bytes file = readRecording("karma.mp4");
         MemoryFile in(file);
         return std::get<IndexedTrack>(extractGpmfSamples(in).value()).samples;
       }()},
      {"generated",
       [] {
         clipgen::GpmfOptions gen;
         gen.seconds = 20;
         Payloads p;
         for (Bytes& b : clipgen::generateGpmf(gen).payloads) p.push_back({std::move(b), 1001});
         gen.floatAccl = true;
         gen.seed = 2;
         for (Bytes& b : clipgen::generateGpmf(gen).payloads) p.push_back({std::move(b), 1001});
         return sampleList(p);
       }()},
      {"layouts", sampleList(Payloads{{axis("ACCL", 418, 8, raw), 1001},
                                      {axis("GYRO", -7, 4, raw), 1001},
                                      {axis("GRAV", 16385, 6, raw), 1001},
                                      {hex({'D', 'E'}), 1001},
                                      {axis("ACCL", 3, 6, raw), 1001},
                                      {axis("ACCL", 5, 6, raw), 1001},
                                      {axis("ACCL", 6, 6, raw), 1001}})},
      {"clock steps", sampleList(Payloads{{axis("GYRO", 3, 6, raw, "240501123456.250"), 100},
                                          {axis("GYRO", 3, 6, raw, "240501123457.250"), 100},
                                          {axis("GYRO", 3, 6, raw), 100}})},
  };
  for (const auto& f : fixtures) {
    SCOPED_TRACE(f.name);
    const TrackReadings readings = readingsOf(f.samples, 1000);
    ASSERT_GT(readings.count(kindIndex("ACCL")) + readings.count(kindIndex("GYRO")), 0u);
    const std::string straight = buildJsonText(readings, 0);
    EXPECT_TRUE(straight == buildJsonText(readings, SIZE_MAX));
    Telemetry t;
    forEachKind([&](const auto&, auto k) { listOf<k>(t) = allRecords<k>(readings); });
    EXPECT_TRUE(straight == jsonTextOf(t));
    // The fixture's records did take the straight way.
    JsonCounts counts;
    (void)wholeText(*jsonText(readings, 0, &counts));
    EXPECT_GT(counts.straightRecords, 0u);
  }
}

// The program writes three-axis records straight from their bytes once the text may reach
// kStraightAxisText, and only then: a stream of plain 16-bit elements under a scale that has
// texts, in a track of 21 payloads (about 34 MiB of text at most), and in one of a single payload.
TEST(JsonText, ALongTextTakesTheStraightWay) {
  Bytes values;
  for (int i = 0; i < 3 * 10923; ++i) clipgen::putU16(values, uint16_t(i));
  Bytes body = clipgen::klvI16("SCAL", {418});
  clipgen::append(body, clipgen::klv("ACCL", 's', 6, 10923, values));
  const Bytes payload = clipgen::container("STRM", body);
  for (size_t payloads : {1, 21}) {
    SCOPED_TRACE(payloads);
    const SampleList samples =
        sampleList(std::vector<std::pair<Bytes, uint32_t>>(payloads, {payload, 1001}));
    const TrackReadings readings = readingsOf(samples, 1000);
    JsonCounts counts;
    const std::unique_ptr<PartedText> text = jsonText(readings, kStraightAxisText, &counts);
    const PartPlan plan = text->plan();
    EXPECT_EQ(plan.textBound >= kStraightAxisText, payloads == 21);
    const std::unique_ptr<LargeBuffer> buffer = partBuffer(plan);
    const std::unique_ptr<PartFormatter> f = text->formatter();
    const std::string_view first(buffer->data(),
                                 size_t(formatPart(*f, 0, buffer->data(), plan) - buffer->data()));
    const size_t records = size_t(std::count(first.begin(), first.end(), '{')) - 1;
    ASSERT_GT(records, 0u);
    EXPECT_EQ(counts.straightRecords, payloads == 21 ? records : 0);
  }
  // A text that may reach exactly its threshold takes the straight way.
  const SampleList one = sampleList({{payload, 1001}});
  const TrackReadings readings = readingsOf(one, 1000);
  JsonCounts counts;
  (void)wholeText(*jsonText(readings, jsonText(readings)->plan().textBound, &counts));
  EXPECT_EQ(counts.straightRecords, 10923u);
}

// Every raw 16-bit number, in each of the three places of an element of three, four and five
// values, under scales whose texts are whole, negative, long or the longest: the straight text is
// the records' own. Each track has one scale, so that its texts are always indexed.
TEST(JsonText, StraightTextOfEveryRawNumber) {
  for (int16_t scale : {1, -1, 2, 3, 7, 418, 4096, 16385, 24577, 32767, -32768}) {
    for (uint8_t size : {6, 8, 10}) {
      SCOPED_TRACE(::testing::Message() << "scale " << scale << ", " << int(size) << " bytes");
      // Element i holds 3i, 3i + 1 and 3i + 2 (then 7 and -1), so 21,846 elements hold every
      // raw number; in two payloads, since an element count has 16 bits.
      std::vector<std::pair<Bytes, uint32_t>> payloads;
      for (int half = 0; half < 2; ++half) {
        Bytes values;
        for (int i = half * 10923; i < (half + 1) * 10923; ++i) {
          for (int j = 0; j < size / 2; ++j) {
            clipgen::putU16(values, uint16_t(j < 3 ? 3 * i + j : j == 3 ? 7 : -1));
          }
        }
        Bytes body = clipgen::klvI16("SCAL", {scale});
        clipgen::append(body, clipgen::klv("ACCL", 's', size, 10923, values));
        payloads.push_back({clipgen::container("STRM", body), 1001});
      }
      const SampleList samples = sampleList(payloads);  // the readings view its bytes
      const TrackReadings readings = readingsOf(samples, 1000);
      ASSERT_EQ(readings.count(kindIndex("ACCL")), 21846u);
      JsonCounts counts;
      const std::string straight = wholeText(*jsonText(readings, 0, &counts));
      ASSERT_EQ(counts.straightRecords, 21846u);  // every scale's texts are the ones compared
      ASSERT_TRUE(straight == buildJsonText(readings, SIZE_MAX));
      Telemetry t;
      t.Accl = allRecords<kindIndex("ACCL")>(readings);
      ASSERT_TRUE(straight == jsonTextOf(t));
    }
  }
}

// A three-axis reading made by hand, with the one scale its records are made with: the straight
// text reads that scale as they do. Under a scale of 0 its values are ones JSON cannot hold (the
// loop drops such a list); should one come through, either way stops on that rule.
TEST(JsonText, TheStraightTextReadsTheScaleOfTheRecords) {
  Bytes values;
  for (int i = 0; i < 3 * 40; ++i) clipgen::putU16(values, uint16_t(i * 1601));
  StreamReading r;
  r.bytes = values;
  r.count = 40;
  r.fits = true;
  r.values = 3;
  r.layout.stride = 6;
  r.layout.count = 3;
  for (uint16_t j = 0; j < 3; ++j) {
    r.layout.letter[j] = 's';
    r.layout.offset[j] = uint16_t(2 * j);
  }
  for (int32_t scale : {418, 0}) {
    SCOPED_TRACE(scale);
    r.scales[0] = scale;
    TrackReadings store;
    store.add(kindIndex("ACCL"), r, 0);
    if (scale == 0) {
      for (size_t from : {size_t(0), SIZE_MAX}) {
        try {
          (void)buildJsonText(store, from);
          ADD_FAILURE() << "written from " << from;
        } catch (const ContractViolation& e) {
          EXPECT_STREQ(e.what(), "value JSON cannot hold") << from;
        }
      }
      continue;
    }
    JsonCounts counts;
    const std::string straight = wholeText(*jsonText(store, 0, &counts));
    EXPECT_EQ(counts.straightRecords, 40u);
    Telemetry t;
    t.Accl = allRecords<kindIndex("ACCL")>(store);
    EXPECT_TRUE(straight == jsonTextOf(t));
  }
}

TEST_F(WriterFiles, LargeFilesAreTheirRecordsInOrder) {
  // Long lists span many parts, written by two threads in turn: the file must read as the
  // same records formatted in smaller texts and joined.
  Telemetry t;
  for (int i = 0; i < 60000; ++i) {
    t.Accl.push_back({i * 5.0, UtcTime{}, i % 977 / 418.0, -i % 313 / 418.0, 9.8});
  }
  for (int i = 0; i < 25000; ++i) {
    t.Gps9.push_back({i * 55.5, kBase.plusNanos(i * 55'500'000LL), 47 + i * 1e-7, 8.5, 408, 1, 2,
                      8887, 45296.5 + i, 1.5, 3});
  }
  t.Gps5.push_back({1, kBase, 2, 3, 4, 5, 6, 7, 8});
  const std::string want = "{\n  \"ACCL\": [" + joined(t, &Telemetry::Accl) +
                           "\n  ],\n  \"GPS5\": [" + joined(t, &Telemetry::Gps5) +
                           "\n  ],\n  \"GPS9\": [" + joined(t, &Telemetry::Gps9) + "\n  ]\n}";
  const std::string p = path("long.json");
  ::testing::internal::CaptureStdout();
  ASSERT_FALSE(writeJsonFile(p, TelemetrySource(t)));
  ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(read(p) == want);
  EXPECT_TRUE(jsonTextOf(t) == want);
}

// Each writer on a fresh path, over a longer file and in a missing folder: it writes the whole
// text and reports it, or touches no file when it has nothing to write.
TEST_F(WriterFiles, WritesReportsOrLeavesFilesAlone) {
  Telemetry noGps;
  noGps.GpsBaseTime = kBase;
  noGps.Accl.resize(3);
  Telemetry noFix;
  noFix.Gps5.push_back(gps5(kBase, 1, 2, 3, 0, 99.99, 0, 0));
  noFix.Gps9.push_back({0, kBase, 1, 2, 3, 0, 0, 8887, 0, 1, 3});  // not the track's list
  struct Case {
    const char* name;
    Error (*write)(const std::string&, const RecordSource&);
    Telemetry t;
    const char* text;    // what the file holds afterwards; null: nothing is written
    std::string report;  // the line on standard output; after a write, the path follows it
    std::string err;     // the error of a refusal
    std::string after;   // lines after the path line of a write
  } cases[] = {
      {"json", writeJsonFile, sampleTelemetry(), kSampleJson,
       "成功！已将完整的 GPMF 数据保存到: ", "", ""},
      {"gpx", writeGpxFile, sampleTrack(), kSampleGpx, "成功！已将 GPS 轨迹数据保存到: ", "",
       "注意: GPX 文件未包含 1 个未定位的 GPS 点（fix 小于 2），这些点仍保存在 JSON 文件中。\n"},
      {"gpx without GPS", writeGpxFile, noGps, nullptr,
       "注意: 视频中未找到 GPS5 或 GPS9 数据，无法生成 GPX 文件。\n", "", ""},
      {"gpx without a fix", writeGpxFile, noFix, nullptr,
       "注意: 视频中的 GPS 数据都没有定位（相机未收到卫星信号），无法生成 GPX 文件。\n", "", ""},
  };
  const std::string old(5000, 'x');
  for (const Case& c : cases) {
    const std::string fresh = path((c.name + std::string(" fresh")).c_str()),
                      longer = path((c.name + std::string(" longer")).c_str());
    put(longer, old);
    for (const std::string& p : {fresh, longer}) {
      ::testing::internal::CaptureStdout();
      Error e = c.write(p, TelemetrySource(c.t));
      std::string out = ::testing::internal::GetCapturedStdout();
      EXPECT_EQ(e.message(), c.err) << c.name;
      EXPECT_EQ(out, c.text ? c.report + p + "\n" + c.after : c.report) << c.name;
      if (c.text) {
        EXPECT_EQ(read(p), c.text) << c.name;
      } else if (p == fresh) {
        EXPECT_FALSE(fs::exists(p)) << c.name;
      } else {
        EXPECT_EQ(read(p), old) << c.name;
      }
    }
    // A folder that does not exist: the open fails with its step and path, and nothing is
    // reported.
    const std::string missing = path("missing/out");
    ::testing::internal::CaptureStdout();
    Error e = c.write(missing, TelemetrySource(c.t));
    std::string out = ::testing::internal::GetCapturedStdout();
    if (c.text) {
      EXPECT_EQ(out, "") << c.name;
      EXPECT_EQ(e.message().rfind("open " + missing + ": ", 0), 0u)
          << c.name << ": " << e.message();
    } else {
      EXPECT_EQ(out, c.report) << c.name;
      EXPECT_EQ(e.message(), c.err) << c.name;
    }
  }
}

}  // namespace
}  // namespace tw
