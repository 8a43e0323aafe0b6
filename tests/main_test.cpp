/*
 * Checks how output paths are named, how payload times are computed, how failures turn into
 * messages and how telemetry is gathered across samples. The loop tests share one route: runLoop
 * wraps byte payloads and durations as samples, runs the sample loop with stdout and stderr
 * captured, and hands back the merged Telemetry with both texts. From that Telemetry the tests
 * build the JSON and GPX texts and pull the times out with between, so one run shows how the two
 * formats time the same records differently.
 */
#include "main.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "gpmf/fixtures.hpp"
#include "writer.hpp"

namespace tw {
namespace {

// A dot starts an extension when it lies behind the last slash or backslash. A dot in a folder
// name therefore stays and the new ending is appended, while "run.final.mp4" loses just its last
// part.
TEST(DeriveOutputPaths, BackwardScanTable) {
  struct Case {
    const char* input;
    const char* json;
    const char* gpx;
  } cases[] = {
      {"D:\\clips\\GX010042.MP4", "D:\\clips\\GX010042.json", "D:\\clips\\GX010042.gpx"},
      {"D:\\clips\\run.final.mp4", "D:\\clips\\run.final.json", "D:\\clips\\run.final.gpx"},
      {"D:\\clips.old\\GX010042", "D:\\clips.old\\GX010042.json", "D:\\clips.old\\GX010042.gpx"},
      {"D:/clips/GX010042.mp4", "D:/clips/GX010042.json", "D:/clips/GX010042.gpx"},
      {"D:\\clips\\GX010042.", "D:\\clips\\GX010042.json", "D:\\clips\\GX010042.gpx"},
      {"D:/clips/.mp4", "D:/clips/.json", "D:/clips/.gpx"},
      {"clip.mp4", "clip.json", "clip.gpx"},
      {"/tmp/a.b/clip", "/tmp/a.b/clip.json", "/tmp/a.b/clip.gpx"},
      {"我的 视频 (1).mp4", "我的 视频 (1).json", "我的 视频 (1).gpx"},
      {"", ".json", ".gpx"},
  };
  for (const Case& c : cases) {
    OutputPaths p = deriveOutputPaths(c.input);
    EXPECT_EQ(p.json, c.json) << c.input;
    EXPECT_EQ(p.gpx, c.gpx) << c.input;
  }
}

// The sum is divided by the timescale before the factor 1000 is applied, and the wanted values pin
// the rounding this leaves: 1001 / 1000 * 1000 gives 1000.9999999999999, not 1001. EXPECT_EQ
// compares doubles exactly, so multiplying first would fail here.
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

TEST(GuardedRun, FailuresBecomeTheReportsText) {
  const Error own = Error::make("写入 JSON 文件失败: write a.json: No space left on device");
  // An empty report stands for success. The lambdas that end in a throw or in contractViolated
  // must name the return type Error, because they have no return statement to deduce it from.
  const struct {
    std::function<Error()> run;
    std::string report;
  } cases[] = {
      {[] { return Error(); }, ""},
      {[&] { return own; }, own.message()},
      {[]() -> Error { throw std::bad_alloc(); }, "内存不足，无法完成处理"},
      {[] {
         Result<int> failed(Error::make("x"));
         return failed.value() == 0 ? Error() : Error::make("unreachable");
       },
       "程序内部错误，无法完成处理 (value of a failed result)"},
      {[]() -> Error { contractViolated("part bound exceeded"); },
       "程序内部错误，无法完成处理 (part bound exceeded)"},
      // A reason that is not plain ASCII is left out rather than shown garbled.
      {[]() -> Error { throw std::runtime_error("\xE5\x9D\x8F"); }, "程序内部错误，无法完成处理"},
  };
  for (const auto& c : cases) EXPECT_EQ(guardedRun(c.run).message(), c.report);
}

using namespace tw::testing;

// The texts between each `open` and the next `close`, in order.
std::vector<std::string> between(const std::string& text, const std::string& open,
                                 const std::string& close) {
  std::vector<std::string> out;
  // `open` must not be empty: the search resumes where the last text began, so an empty one would
  // match at the same place forever. With no `close` left, end is npos and substr takes the rest.
  for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at)) {
    at += open.size();
    const size_t end = text.find(close, at);
    out.push_back(text.substr(at, end - at));
  }
  return out;
}

struct LoopRun {
  Telemetry total;
  std::string out, err;
};

// The loop over samples holding these payloads and durations.
LoopRun runLoop(std::vector<std::pair<Bytes, uint32_t>> payloads, uint32_t timescale) {
  std::vector<Mp4Sample> samples;
  for (auto& [bytes, duration] : payloads) {
    samples.push_back(Mp4Sample::holding(std::move(bytes), duration));
  }
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // Both captures have to be running before the loop starts and are read after it returns; until
  // then the two texts stay empty.
  LoopRun r{runSampleLoop(samples, timescale), "", ""};
  r.out = ::testing::internal::GetCapturedStdout();
  r.err = ::testing::internal::GetCapturedStderr();
  return r;
}

std::string jsonOf(const Telemetry& t) {
  Result<std::string> r = buildJsonText(t);
  // This check reports a failure and goes on, since the ASSERT forms need a function returning
  // void. value() on a failed result then raises the contract error.
  EXPECT_TRUE(r.ok()) << r.err().message();
  return r.value();
}

TEST(SampleLoop, FailedPayloadsAndLaterBaseTimes) {
  // The second payload fails; the third carries a base time of its own, which times its own
  // records in the JSON file but is neither announced nor used for the GPX points.
  const LoopRun r = runLoop({{gps5Stream("240501123456", 2), 1001},
                             {hex({'D', 'E'}), 1001},
                             {gps5Stream("240501123457.000", 2), 1001}},
                            1000);
  EXPECT_EQ(r.err, "警告: 解析样本时出错 (CTS: 1001.00ms): unexpected EOF\n");
  EXPECT_EQ(r.out,
            "成功找到GPS起始UTC时间: 2024-05-01T12:34:56Z\n所有样本解析完成，正在写入文件...\n");
  const Telemetry& t = r.total;
  // Two records each from the first and third payloads, none from the failed one, so index 2 is
  // the first record of the third.
  ASSERT_EQ(t.Gps5.size(), 4u);
  EXPECT_EQ(t.GpsBaseTime, UtcTime::fromCivil(2024, 5, 1, 12, 34, 56));
  EXPECT_EQ(t.GpsBaseCTS, 0.0);
  // The failed payload still counts on the timeline.
  EXPECT_EQ(t.Gps5[2].CTS, 2001.9999999999998);
  // The two records of a payload split its 1001 ms, so the second lies 500.5 ms in. The third
  // payload counts from its own 12:34:57 here.
  EXPECT_EQ(between(jsonOf(t), "\"time\": \"", "\""),
            (std::vector<std::string>{"2024-05-01T12:34:56Z", "2024-05-01T12:34:56.500499999Z",
                                      "2024-05-01T12:34:57Z", "2024-05-01T12:34:57.500499999Z"}));
  // These times count from the first base: 12:34:56 plus 2001.9999999999998 ms prints as 58.001
  // because the milliseconds are cut, not rounded.
  EXPECT_EQ(between(buildGpxText(t), "<time>", "</time>"),
            (std::vector<std::string>{"2024-05-01T12:34:56.000Z", "2024-05-01T12:34:56.500Z",
                                      "2024-05-01T12:34:58.001Z", "2024-05-01T12:34:58.502Z"}));
}

TEST(SampleLoop, BaseTimeFromALaterPayloadTimesEarlierPoints) {
  // The first payload's GPS has no lock yet (no GPSU); the base time comes from the second,
  // which starts at 1000 ms, so the first point lies one second before it.
  const LoopRun r =
      runLoop({{gps5Stream("", 1), 1000}, {gps5Stream("240501123457.000", 2), 1000}}, 1000);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "成功找到GPS起始UTC时间: 2024-05-01T12:34:57Z\n所有样本解析完成，正在写入文件...\n");
  EXPECT_EQ(r.total.GpsBaseCTS, 1000.0);
  EXPECT_EQ(between(buildGpxText(r.total), "<time>", "</time>"),
            (std::vector<std::string>{"2024-05-01T12:34:56.000Z", "2024-05-01T12:34:57.000Z",
                                      "2024-05-01T12:34:57.500Z"}));
  // A record whose payload has no base time gets year 1 in the JSON text, although the GPX text
  // can place the same record through the later base.
  EXPECT_EQ(between(jsonOf(r.total), "\"time\": \"", "\""),
            (std::vector<std::string>{"0001-01-01T00:00:00Z", "2024-05-01T12:34:57Z",
                                      "2024-05-01T12:34:57.5Z"}));
}

TEST(SampleLoop, TimescaleZeroWarnsOnceAndDecodesAtZero) {
  const LoopRun r =
      runLoop({{gps5Stream("240501123456", 2), 1000}, {gps5Stream("240501123457", 2), 1000}}, 0);
  EXPECT_EQ(r.err,
            "警告: 轨道的时间单位 (timescale) 为 0，无法计算样本时间，所有 CTS 均按 0 处理\n");
  ASSERT_EQ(r.total.Gps5.size(), 4u);
  for (const GPS5Sample& g : r.total.Gps5) EXPECT_EQ(g.CTS, 0.0);
  // With all records at 0, the four points fall on the first base time; the 12:34:57 of the second
  // payload does not move them.
  EXPECT_EQ(between(buildGpxText(r.total), "<time>", "</time>"),
            std::vector<std::string>(4, "2024-05-01T12:34:56.000Z"));
  // No samples: no warning, nothing gathered.
  const LoopRun none = runLoop({}, 0);
  EXPECT_EQ(none.err, "");
  EXPECT_EQ(none.out, "所有样本解析完成，正在写入文件...\n");
  EXPECT_FALSE(none.total.GpsBaseTime);
}

}  // namespace
}  // namespace tw
