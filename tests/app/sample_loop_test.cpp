#include "app/sample_loop.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdio>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "gpmf/fixtures.hpp"
#include "output/fixtures.hpp"
#include "platform/fixtures.hpp"
#include "platform/utc_time.hpp"

namespace tw {
namespace {

using namespace tw::testing;

// The texts between each `open` and the next `close`, in order.
std::vector<std::string> between(const std::string& text, const std::string& open,
                                 const std::string& close) {
  std::vector<std::string> out;
  for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at)) {
    at += open.size();
    const size_t end = text.find(close, at);
    out.push_back(text.substr(at, end - at));
  }
  return out;
}

struct LoopRun {
  SampleList samples;  // whose bytes the records are made from
  TrackReadings total;
  std::string out, err;

  RecordList<GPS5Sample> gps5() const { return allRecords<kindIndex("GPS5")>(total); }
  size_t count(std::string_view key) const { return total.count(kindIndex(key)); }
};

// The loop over samples holding these payloads and durations.
LoopRun runLoop(std::vector<std::pair<Bytes, uint32_t>> payloads, uint32_t timescale,
                LoopCounts* counts = nullptr) {
  LoopRun r;
  r.samples = sampleList(payloads);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  ConsoleReporter console;
  r.total = runSampleLoop(r.samples, timescale, console, counts);
  r.out = ::testing::internal::GetCapturedStdout();
  r.err = ::testing::internal::GetCapturedStderr();
  return r;
}

std::string jsonOf(const RecordSource& records) {
  return buildJsonText(records);
}

TEST(SampleLoop, FailedPayloadsKeepTheTimeline) {
  // The second payload fails: the first keeps its times on the timeline, and the third, the
  // last, too. Only the first base time is announced.
  const LoopRun r = runLoop({{gps5Stream("240501123456", 2), 1001},
                             {hex({'D', 'E'}), 1001},
                             {gps5Stream("240501123457.000", 2), 1001}},
                            1000);
  EXPECT_EQ(r.err, "警告: 解析样本时出错 (CTS: 1001.00ms): unexpected EOF\n");
  EXPECT_EQ(r.out,
            "成功找到GPS起始UTC时间: 2024-05-01T12:34:56Z\n所有样本解析完成，正在写入文件...\n");
  const TrackReadings& t = r.total;
  ASSERT_EQ(r.count("GPS5"), 4u);
  EXPECT_EQ(t.GpsBaseTime, UtcTime::fromCivil(2024, 5, 1, 12, 34, 56));
  // The failed payload still counts on the timeline.
  EXPECT_EQ(r.gps5()[2].CTS, 2001.9999999999998);
  EXPECT_EQ(between(jsonOf(t), "\"time\": \"", "\""),
            (std::vector<std::string>{"2024-05-01T12:34:56Z", "2024-05-01T12:34:56.500499999Z",
                                      "2024-05-01T12:34:57Z", "2024-05-01T12:34:57.500499999Z"}));
  EXPECT_EQ(between(buildGpxText(t), "<time>", "</time>"),
            (std::vector<std::string>{"2024-05-01T12:34:56.000Z", "2024-05-01T12:34:56.500Z",
                                      "2024-05-01T12:34:57.000Z", "2024-05-01T12:34:57.500Z"}));
}

// One GPS5 stream with a fix, unit scales and every element 1, 2, 3, 4, 5.
Bytes unitGps5(std::string_view when, int elements) {
  Bytes body = when.empty() ? Bytes{} : gpsu(when);
  clipgen::append(body, clipgen::klvU32("GPSF", 3));
  clipgen::append(body, clipgen::klvI32("SCAL", {1, 1, 1, 1, 1}));
  std::vector<int32_t> values;
  for (int i = 0; i < 5 * elements; ++i) values.push_back(i % 5 + 1);
  clipgen::append(body, clipgen::klvI32Elements("GPS5", values, 5));
  return clipgen::container("STRM", body);
}

TEST(SampleLoop, TimelapseRecordsAreTimedOnTheClock) {
  // Payloads of 100 ms whose GPS clock moves a second or more: each record lies on the step
  // from its payload's GPSU to the next one's; the last payload stays on the timeline.
  const LoopRun r = runLoop({{unitGps5("", 1), 100},
                             {unitGps5("240501123456.985", 2), 100},
                             {unitGps5("240501123458.000", 2), 100}},
                            1000);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "成功找到GPS起始UTC时间: 2024-05-01T12:34:56Z\n所有样本解析完成，正在写入文件...\n");
  EXPECT_EQ(between(jsonOf(r.total), "\"time\": \"", "\""),
            (std::vector<std::string>{"0001-01-01T00:00:00Z", "2024-05-01T12:34:56.985Z",
                                      "2024-05-01T12:34:57.4925Z", "2024-05-01T12:34:58Z",
                                      "2024-05-01T12:34:58.05Z"}));
  auto point = [](const char* time) {
    std::string p =
        "      <trkpt lat=\"1\" lon=\"2\">\n"
        "        <ele>3</ele>\n";
    if (time) p += std::string("        <time>") + time + "</time>\n";
    return p +
           "        <fix>3</fix>\n"
           "        <hdop>0.00</hdop>\n"
           "        <cmt>2dSpeed: 4.000; 3dSpeed: 5.000</cmt>\n"
           "      </trkpt>\n";
  };
  EXPECT_EQ(buildGpxText(r.total),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<gpx version=\"1.1\" creator=\"Trackwright\" "
            "xmlns=\"http://www.topografix.com/GPX/1/1\">\n"
            "  <trk>\n    <name>GoPro Track</name>\n    <trkseg>\n" +
                point(nullptr) + point("2024-05-01T12:34:56.985Z") +
                point("2024-05-01T12:34:57.492Z") + point("2024-05-01T12:34:58.000Z") +
                point("2024-05-01T12:34:58.050Z") + "    </trkseg>\n  </trk>\n</gpx>\n");
}

TEST(SampleLoop, ClockStepsOnlyForwardAndWithinAnHour) {
  // The second record of a payload at 12:34:56.985, by what the next payload gives.
  const struct {
    const char* name;
    Bytes next;
    const char* want;
  } cases[] = {
      {"same time", unitGps5("240501123456.985", 2), "2024-05-01T12:34:57.035Z"},
      {"an hour and more", unitGps5("240501133457.000", 2), "2024-05-01T12:34:57.035Z"},
      {"failed", hex({'D', 'E'}), "2024-05-01T12:34:57.035Z"},
      {"no base time", unitGps5("", 2), "2024-05-01T12:34:57.035Z"},
      {"no GPS5",
       clipgen::container(
           "STRM", {clipgen::klvI16("SCAL", {1}), clipgen::klvI16Elements("ACCL", {1, 2, 3}, 3)}),
       "2024-05-01T12:34:57.035Z"},
      {"exactly an hour", unitGps5("240501133456.985", 2), "2024-05-01T13:04:56.985Z"},
      // A stream that gives no records still tells where the clock went.
      {"no records", unitGps5("240501123457.985", 0), "2024-05-01T12:34:57.485Z"},
  };
  for (const auto& c : cases) {
    const LoopRun r = runLoop({{unitGps5("240501123456.985", 2), 100}, {c.next, 100}}, 1000);
    const RecordList<GPS5Sample> gps = r.gps5();
    ASSERT_GE(gps.size(), 2u) << c.name;
    char buf[kMaxTimeChars];
    EXPECT_EQ(std::string(buf, formatTimeNanos(buf, gps[1].Time)), c.want) << c.name;
    EXPECT_EQ(gps[0].Time, UtcTime::fromCivil(2024, 5, 1, 12, 34, 56).plusNanos(985000000))
        << c.name;
  }
  // A step that 3 records do not divide evenly: the last lies at floor(2 × 1,000,000,001 / 3)
  // ns, the product taken before the division.
  const LoopRun odd = runLoop(
      {{unitGps5("240501123456.985", 3), 100}, {unitGps5("240501123457.985000001", 3), 100}}, 1000);
  const RecordList<GPS5Sample> gps = odd.gps5();
  ASSERT_EQ(gps.size(), 6u);
  EXPECT_EQ(gps[2].Time,
            UtcTime::fromCivil(2024, 5, 1, 12, 34, 56).plusNanos(985000000 + 666666667));
}

// A three-axis stream of one element under one 16-bit scale.
Bytes axisStream(std::string_view key, int16_t scale, std::vector<int16_t> element) {
  return clipgen::container(
      "STRM", {clipgen::klvI16("SCAL", {scale}), clipgen::klvI16Elements(key, element, 3)});
}

TEST(SampleLoop, AValueJsonCannotHoldCostsOnlyItsPayloadsList) {
  const LoopRun r =
      runLoop({{clipgen::container(
                    "DEVC", {axisStream("ACCL", 0, {1, 0, 0}), axisStream("GYRO", 2, {2, 4, 6})}),
                1000},
               {clipgen::container("DEVC", {axisStream("ACCL", 1, {1, 0, 0})}), 1000}},
              1000);
  EXPECT_EQ(r.err,
            "警告: 解析样本时出错 (CTS: 0.00ms): 'ACCL' 含有无效数值 (+Inf)，已跳过这一段的 "
            "ACCL 数据\n");
  EXPECT_EQ(jsonOf(r.total),
            "{\n  \"ACCL\": [\n    {\n      \"cts\": 1000,\n      \"time\": "
            "\"0001-01-01T00:00:00Z\",\n      \"x\": 1,\n      \"y\": 0,\n      \"z\": 0\n    "
            "}\n  ],\n  \"GYRO\": [\n    {\n      \"cts\": 0,\n      \"time\": "
            "\"0001-01-01T00:00:00Z\",\n      \"x\": 1,\n      \"y\": 2,\n      \"z\": 3\n    "
            "}\n  ]\n}");
}

TEST(SampleLoop, NonFiniteValuesByKindAndOrder) {
  const Bytes gps5Scales = clipgen::klvI32("SCAL", {1, 1, 0, 1, 1});
  auto gps5 = [&](const char* when, std::vector<int32_t> values) {
    Bytes body = when ? gpsu(when) : Bytes{};
    clipgen::append(body, clipgen::klvU32("GPSF", 3));
    clipgen::append(body, gps5Scales);
    clipgen::append(body, clipgen::klvI32Elements("GPS5", values, 5));
    return clipgen::container("STRM", body);
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Bytes floats;
  for (float f : {1.0f, 2.0f, 3.0f, 4.0f, nan, 6.0f})
    clipgen::putU32(floats, std::bit_cast<uint32_t>(f));
  const Bytes floatAccl = clipgen::container(
      "STRM", {clipgen::klvI16("SCAL", {1}), clipgen::klv("ACCL", 'f', 12, 2, floats)});
  Bytes doubles;
  for (double d : {1.0, -std::numeric_limits<double>::infinity(), 3.0})
    clipgen::putU64(doubles, std::bit_cast<uint64_t>(d));
  const Bytes doubleGyro = clipgen::container(
      "STRM", {clipgen::klvI16("SCAL", {1}), clipgen::klv("GYRO", 'd', 24, 1, doubles)});
  auto warning = [](const char* key, const char* value) {
    return std::string("警告: 解析样本时出错 (CTS: 0.00ms): '") + key + "' 含有无效数值 (" + value +
           ")，已跳过这一段的 " + key + " 数据\n";
  };
  const struct {
    const char* name;
    Bytes payload;
    std::string err;
    size_t accl, gyro, gps5, grav;
  } cases[] = {
      {"NaN: 0 / 0", axisStream("GRAV", 0, {0, 5, 5}), warning("GRAV", "NaN"), 0, 0, 0, 0},
      {"-Inf", axisStream("GYRO", 0, {-3, 0, 0}), warning("GYRO", "-Inf"), 0, 0, 0, 0},
      // The first bad value in record and member order names the list's warning.
      {"records and members", gps5(nullptr, {1, 1, 0, 1, 1, 1, 1, -1, 1, 1}),
       warning("GPS5", "NaN"), 0, 0, 0, 0},
      {"a float layout", floatAccl, warning("ACCL", "NaN"), 0, 0, 0, 0},
      {"a double layout", doubleGyro, warning("GYRO", "-Inf"), 0, 0, 0, 0},
      // One line per list, in the order of the JSON file's members; good lists stay.
      {"lists in file order",
       cat({axisStream("GRAV", 0, {1, 1, 1}), axisStream("GYRO", 1, {1, 2, 3}),
            gps5(nullptr, {1, 1, 0, 1, 1}), axisStream("ACCL", 0, {-1, 0, 0})}),
       warning("ACCL", "-Inf") + warning("GPS5", "NaN") + warning("GRAV", "+Inf"), 0, 1, 0, 0},
      {"finite", cat({axisStream("ACCL", -1, {0, 0, 0}), unitGps5("", 1)}), "", 1, 0, 1, 0},
  };
  for (const auto& c : cases) {
    const LoopRun r = runLoop({{c.payload, 1000}}, 1000);
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(r.count("ACCL"), c.accl) << c.name;
    EXPECT_EQ(r.count("GYRO"), c.gyro) << c.name;
    EXPECT_EQ(r.count("GPS5"), c.gps5) << c.name;
    EXPECT_EQ(r.count("GRAV"), c.grav) << c.name;
    EXPECT_TRUE(jsonOf(r.total).find("null") == std::string::npos) << c.name;
  }
}

TEST(SampleLoop, ADroppedListStillAnnouncesButTimesNothing) {
  // The second payload's GPS5 list is dropped: its GPSU is still announced, but it gives no
  // clock step to the first payload, whose records keep their offsets on the timeline.
  Bytes bad = gpsu("240501123456.500");
  clipgen::append(bad, clipgen::klvU32("GPSF", 3));
  clipgen::append(bad, clipgen::klvI32("SCAL", {0, 1, 1, 1, 1}));
  clipgen::append(bad, clipgen::klvI32Elements("GPS5", {1, 1, 1, 1, 1}, 5));
  const LoopRun r = runLoop({{unitGps5("", 2), 100},
                             {unitGps5("240501123456.000", 2), 100},
                             {clipgen::container("STRM", bad), 100}},
                            1000);
  EXPECT_EQ(r.out,
            "成功找到GPS起始UTC时间: 2024-05-01T12:34:56Z\n所有样本解析完成，正在写入文件...\n");
  ASSERT_EQ(r.count("GPS5"), 4u);
  EXPECT_EQ(between(jsonOf(r.total), "\"time\": \"", "\""),
            (std::vector<std::string>{"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z",
                                      "2024-05-01T12:34:56Z", "2024-05-01T12:34:56.05Z"}));
}

TEST(SampleLoop, TimescaleZeroWarnsOnceAndDecodesAtZero) {
  const LoopRun r =
      runLoop({{gps5Stream("240501123456", 2), 1000}, {gps5Stream("240501123457", 2), 1000}}, 0);
  EXPECT_EQ(r.err,
            "警告: 轨道的时间单位 (timescale) 为 0，无法计算样本时间，所有 CTS 均按 0 处理\n");
  ASSERT_EQ(r.count("GPS5"), 4u);
  for (const GPS5Sample& g : r.gps5()) EXPECT_EQ(g.CTS, 0.0);
  // The clock still times the first payload; the last has no timeline to go by.
  EXPECT_EQ(between(buildGpxText(r.total), "<time>", "</time>"),
            (std::vector<std::string>{"2024-05-01T12:34:56.000Z", "2024-05-01T12:34:56.500Z",
                                      "2024-05-01T12:34:57.000Z", "2024-05-01T12:34:57.000Z"}));
  // No samples: no warning, nothing gathered.
  const LoopRun none = runLoop({}, 0);
  EXPECT_EQ(none.err, "");
  EXPECT_EQ(none.out, "所有样本解析完成，正在写入文件...\n");
  EXPECT_FALSE(none.total.GpsBaseTime);
}

// The store counts each kind's records with a fix as the payloads are decoded: GPS5 by its
// stream's GPSF, GPS9 by each record's own, other kinds none. It keeps only the readings that
// give records.
TEST(SampleLoop, TheStoreCountsFixesAndKeepsOnlyReadingsWithRecords) {
  std::vector<int32_t> raw9;  // more records than are made at once, every third without a fix
  for (int i = 0; i < 70; ++i)
    raw9.insert(raw9.end(), {1, 1, 1, 1, 1, 1, 1, 1, i % 3 == 1 ? 0 : 3});
  const Bytes gps9 =
      clipgen::container("STRM", {clipgen::klvI32("SCAL", {1, 1, 1, 1, 1, 1, 1, 1, 1}),
                                  clipgen::klvI32Elements("GPS9", raw9, 9)});
  const LoopRun r =
      runLoop({{cat({gps5Stream("", 2), gps9, axisStream("ACCL", 1, {1, 2, 3})}), 1000},
               {gps5Stream("", 0), 1000},
               {gps5Stream("", 3, 0), 1000},
               {gps5Stream("", 1, 2), 1000}},
              1000);
  const size_t gps5 = kindIndex("GPS5");
  EXPECT_EQ(r.total.withFix(kindIndex("ACCL")), 0u);
  EXPECT_EQ(r.total.withFix(kindIndex("GPS9")), 70u - 23);
  EXPECT_EQ(r.total.withFix(gps5), 2u + 1);
  ASSERT_EQ(r.count("GPS5"), 2u + 3 + 1);
  class Runs final : public RunReader<kindIndex("GPS5")> {
   public:
    std::vector<size_t> got;

   private:
    void reading(const ReadingRun& run) override { got.push_back(run.end - run.first); }
    void records(std::span<const GPS5Sample>) override { ADD_FAILURE(); }
  } runs;
  r.total.runs(0, r.count("GPS5"), &runs);
  EXPECT_EQ(runs.got, (std::vector<size_t>{2, 3, 1}));
}

// A long track is decoded in batches, half of each on a second thread: what is said of its
// payloads, and the clock steps between them, keep track order, across halves and batches.
TEST(SampleLoop, ManyPayloadsKeepTheirOrder) {
  std::vector<std::pair<Bytes, uint32_t>> payloads;
  std::string warnings;
  const UtcTime start = UtcTime::fromCivil(2024, 5, 1, 12, 0, 0);
  for (int i = 0; i < 600; ++i) {
    const std::string cts = std::to_string(i * 1000) + ".00ms): ";
    if (i % 7 == 2) {
      payloads.push_back({hex({'D', 'E'}), 1000});
      warnings += "警告: 解析样本时出错 (CTS: " + cts + "unexpected EOF\n";
    } else if (i % 13 == 6) {
      payloads.push_back({axisStream("GRAV", 0, {0, 1, 1}), 1000});
      warnings += "警告: 解析样本时出错 (CTS: " + cts +
                  "'GRAV' 含有无效数值 (NaN)，已跳过这一段的 GRAV 数据\n";
    } else {
      // The GPS clock moves two seconds a payload.
      char when[40];
      const CivilTime c = toCivil(start.plusNanos(int64_t(i) * 2'000'000'000));
      std::snprintf(when, sizeof when, "%02u%02u%02u%02u%02u%02u", unsigned(c.year % 100), c.month,
                    c.day, c.hour, c.minute, c.second);
      payloads.push_back({unitGps5(when, 2), 1000});
    }
  }
  const LoopRun r = runLoop(payloads, 1000);
  EXPECT_EQ(r.err, warnings);
  EXPECT_EQ(r.out,
            "成功找到GPS起始UTC时间: 2024-05-01T12:00:00Z\n所有样本解析完成，正在写入文件...\n");
  const RecordList<GPS5Sample> gps = r.gps5();
  ASSERT_EQ(gps.size(), 2 * size_t(std::count_if(payloads.begin(), payloads.end(),
                                                 [](auto& p) { return p.first.size() > 100; })));
  // Each payload's second record lies halfway along the step to the next payload, when that
  // one has a base time; otherwise half a second (its offset) after its own.
  size_t at = 0;
  for (int i = 0; i < 600; ++i) {
    if (i % 7 == 2 || i % 13 == 6) continue;
    const bool stepped = i + 1 < 600 && (i + 1) % 7 != 2 && (i + 1) % 13 != 6;
    const UtcTime own = start.plusNanos(int64_t(i) * 2'000'000'000);
    EXPECT_EQ(gps[at].Time, own) << i;
    EXPECT_EQ(gps[at + 1].Time, own.plusNanos(stepped ? 1'000'000'000 : 500'000'000)) << i;
    at += 2;
  }
}

// From 64 payloads on, and with a second core, the second half of each batch of 256 is decoded
// on the second thread.
TEST(SampleLoop, TheSecondThreadDecodesHalfOfEachBatch) {
  const bool twoCores = std::thread::hardware_concurrency() > 1;
  const struct {
    int payloads;
    size_t onSecond;
  } cases[] = {{1, 0}, {63, 0}, {64, 32}, {257, 128 + 1}, {300, 128 + 22}};
  for (const auto& c : cases) {
    std::vector<std::pair<Bytes, uint32_t>> payloads(
        size_t(c.payloads), {clipgen::container("DEVC", {axisStream("ACCL", 1, {1, 2, 3})}), 1000});
    LoopCounts counts;
    const LoopRun r = runLoop(payloads, 1000, &counts);
    EXPECT_EQ(r.count("ACCL"), size_t(c.payloads));
    EXPECT_EQ(counts.onSecondThread, twoCores ? c.onSecond : 0) << c.payloads;
  }
}

// What the loop over `samples` says when its allocation `n` fails (see FailingAllocation),
// whether it ran out of memory, and the allocations it made.
struct FailedLoop {
  bool failed = false;
  std::string out, err;
  long made = 0;
};
FailedLoop loopFailingAt(const SampleList& samples, long n) {
  FailedLoop r;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  {
    FailingAllocation failing(n);
    try {
      ConsoleReporter console;
      (void)runSampleLoop(samples, 1000, console);
    } catch (const std::bad_alloc&) {
      r.failed = true;
    }
    r.made = failing.made();
  }
  r.out = ::testing::internal::GetCapturedStdout();
  r.err = ::testing::internal::GetCapturedStderr();
  return r;
}

// Runs the loop over `samples` with each of its allocations failing in turn; `check(n, said)`
// after each failed run. Every run says what a whole run says, up to some point: nothing out of
// order, nothing more.
template <class Check>
void failEachLoopAllocation(const SampleList& samples, const Check& check) {
  const FailedLoop whole = loopFailingAt(samples, LONG_MAX);
  for (long n = 0;; ++n) {
    SCOPED_TRACE(n);
    const FailedLoop r = loopFailingAt(samples, n);
    if (!r.failed) {
      EXPECT_EQ(r.out, whole.out);
      EXPECT_EQ(r.err, whole.err);
      return;
    }
    EXPECT_TRUE(whole.out.starts_with(r.out)) << r.out;
    EXPECT_TRUE(whole.err.starts_with(r.err)) << r.err;
    check(n, r);
    if (::testing::Test::HasFailure()) return;
  }
}

// Running out of memory while a payload is decoded: what the payloads before it gave to say is
// said first, as a loop that decodes one payload at a time says it.
TEST(SampleLoop, RunningOutOfMemorySaysWhatWasDecodedBefore) {
  // The first payload gives a message, the 40 after it none. Fewer than make two threads
  // worth it, so the allocations come in track order.
  const struct {
    const char* name;
    Bytes first;
    std::string out, err;  // the first payload's message
  } cases[] = {
      {"a payload that fails", hex({'D', 'E'}), "",
       "警告: 解析样本时出错 (CTS: 0.00ms): unexpected EOF\n"},
      {"a list that is dropped", axisStream("GRAV", 0, {0, 1, 1}), "",
       "警告: 解析样本时出错 (CTS: 0.00ms): 'GRAV' 含有无效数值 (NaN)，已跳过这一段的 GRAV "
       "数据\n"},
      {"a base time", gps5Stream("240501123456", 2),
       "成功找到GPS起始UTC时间: 2024-05-01T12:34:56Z\n", ""},
      // Memory may run out past the first list's warning, while the second is screened.
      {"two lists that are dropped",
       cat({axisStream("ACCL", 0, {1, 1, 1}), axisStream("GRAV", 0, {0, 1, 1})}), "",
       "警告: 解析样本时出错 (CTS: 0.00ms): 'ACCL' 含有无效数值 (+Inf)，已跳过这一段的 ACCL "
       "数据\n警告: 解析样本时出错 (CTS: 0.00ms): 'GRAV' 含有无效数值 (NaN)，已跳过这一段的 "
       "GRAV 数据\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The allocations of the loop over the first payload alone: failing any later one of the
    // whole loop fails it past the first payload's decoding.
    const long first = loopFailingAt(runLoop({{c.first, 1000}}, 1000).samples, LONG_MAX).made;
    std::vector<std::pair<Bytes, uint32_t>> payloads{{c.first, 1000}};
    for (int i = 0; i < 40; ++i) payloads.push_back({gps5Stream("", 2), 1000});
    const LoopRun whole = runLoop(payloads, 1000);
    long said = 0, failures = 0;
    failEachLoopAllocation(whole.samples, [&](long n, const FailedLoop& r) {
      ++failures;
      if (r.out == c.out && r.err == c.err) {
        ++said;
      } else {
        // A payload whose decoding fails says nothing, not even what it met before.
        EXPECT_LT(n, first) << "not said: " << c.out << c.err;
        EXPECT_EQ(r.out + r.err, "");
      }
    });
    EXPECT_GT(failures, 40 + first);  // every payload's decoding allocates
    EXPECT_GT(said, 40);
  }
  // On two threads, in batches, with messages in both halves of each.
  std::vector<std::pair<Bytes, uint32_t>> payloads;
  for (int i = 0; i < 300; ++i) {
    payloads.push_back(
        {i % 37 == 5 ? hex({'D', 'E'}) : gps5Stream(i % 50 == 3 ? "240501123456" : "", 1), 1000});
  }
  const LoopRun whole = runLoop(payloads, 1000);
  failEachLoopAllocation(whole.samples, [](long, const FailedLoop&) {});
}

}  // namespace
}  // namespace tw
