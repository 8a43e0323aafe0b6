#include "main.hpp"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "mp4_extractor.hpp"
#include "parser.hpp"
#include "platform/console.hpp"
#include "platform/file.hpp"
#include "platform/number_format.hpp"
#include "platform/utc_time.hpp"
#include "writer.hpp"

namespace tw {
namespace {

// Appends one payload's records. When a list needs room it is laid out for the whole track at
// once: its average per payload so far, times the track's payloads, plus an eighth for payloads
// that run long; so its records are copied once, not on every doubling. The estimate stays
// within what the track's bytes could hold at `elementBytes` a record, so an odd first payload
// cannot claim far more memory than the run could use.
template <class T>
void appendAll(RecordList<T>& to, const RecordList<T>& from, size_t payloadsDone,
               size_t payloadsTotal, uint64_t trackBytes, uint64_t elementBytes) {
  const size_t need = to.size() + from.size();
  if (need > to.capacity()) {
    double estimate = double(need) / double(payloadsDone) * double(payloadsTotal) * 1.125;
    estimate = std::min(estimate, double(trackBytes / elementBytes));
    // Past that bound the list grows by doubling, as without an estimate.
    if (estimate > double(need)) to.reserve(size_t(estimate));
  }
  to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

void pauseAndExit() {
  writeStdout("\n按 Enter 键退出...\n");
  waitForEnter();
  std::exit(0);
}

void handleError(const std::string& message) {
  writeStderr("\n错误: " + message + "\n");
  pauseAndExit();
}

OutputPaths deriveOutputPaths(const std::string& inputPath) {
  size_t cut = inputPath.size();
  for (size_t i = inputPath.size(); i-- > 0;) {
    char c = inputPath[i];
    if (c == '/' || c == '\\') break;
    if (c == '.') {
      cut = i;
      break;
    }
  }
  std::string base = inputPath.substr(0, cut);
  return {base + ".json", base + ".gpx"};
}

double payloadCts(uint64_t durationSum, uint32_t timescale) {
  // Division first, then the product: the order fixes the last bit of the result.
  return timescale == 0 ? 0.0 : double(durationSum) / double(timescale) * 1000;
}

namespace {

// Puts a payload's records of one kind on the camera's clock when the next payload's stream of
// that kind tells where the clock went (`next` is null when the next payload did not decode or
// there is none). Without that, records keep their times on the video's timeline, which
// timelapse clips squeeze and which jitters against the GPS clock.
template <class R>
void timeOnClock(RecordList<R>& records, const StreamClock& now, const StreamClock* next) {
  if (!now.base || next == nullptr || !next->present || !next->base) return;
  const std::optional<int64_t> step = clockStep(*now.base, *next->base);
  if (!step) return;
  for (size_t i = 0; i < records.size(); ++i) {
    records[i].Time = clockTime(*now.base, i, now.elements, *step);
  }
}

void timeOnClock(Telemetry& payload, const Telemetry* next) {
  auto clock = [&](Kind k) -> const StreamClock* {
    return next ? &next->Clocks[size_t(k)] : nullptr;
  };
  timeOnClock(payload.Accl, payload.Clocks[size_t(Kind::Accl)], clock(Kind::Accl));
  timeOnClock(payload.Gyro, payload.Clocks[size_t(Kind::Gyro)], clock(Kind::Gyro));
  timeOnClock(payload.Gps5, payload.Clocks[size_t(Kind::Gps5)], clock(Kind::Gps5));
  timeOnClock(payload.Gps9, payload.Clocks[size_t(Kind::Gps9)], clock(Kind::Gps9));
  timeOnClock(payload.Grav, payload.Clocks[size_t(Kind::Grav)], clock(Kind::Grav));
}

constexpr std::string_view kKindKeys[kKinds] = {"ACCL", "GYRO", "GPS5", "GPS9", "GRAV"};

// A value JSON cannot hold (a zero scale gives one) costs only its payload's records of that
// kind; the list is dropped as if the payload had no such stream.
void dropNonFinite(Telemetry& t, double cts) {
  for (size_t k = 0; k < kKinds; ++k) {
    const std::optional<std::string_view> bad = firstNonFiniteName(t, Kind(k));
    if (!bad) continue;
    const std::string key(kKindKeys[k]);
    writeStderr("警告: 解析样本时出错 (CTS: " + fixedString(cts, 2) + "ms): '" + key +
                "' 含有无效数值 (" + std::string(*bad) + ")，已跳过这一段的 " + key + " 数据\n");
    switch (Kind(k)) {
      case Kind::Accl:
        t.Accl.clear();
        break;
      case Kind::Gyro:
        t.Gyro.clear();
        break;
      case Kind::Gps5:
        t.Gps5.clear();
        break;
      case Kind::Gps9:
        t.Gps9.clear();
        break;
      case Kind::Grav:
        t.Grav.clear();
        break;
    }
    t.Clocks[k] = StreamClock{};
  }
}

}  // namespace

Telemetry runSampleLoop(const std::vector<Mp4Sample>& samples, uint32_t timescale) {
  if (timescale == 0 && !samples.empty()) {
    // Without a timescale there is no timeline; keep every value rather than write NaN times.
    writeStderr("警告: 轨道的时间单位 (timescale) 为 0，无法计算样本时间，所有 CTS 均按 0 处理\n");
  }
  Telemetry total;
  uint64_t sum = 0;
  uint64_t trackBytes = 0;
  for (const Mp4Sample& sample : samples) trackBytes += sample.Data.size();
  const size_t n = samples.size();
  size_t seen = 0, pendingSeen = 0;  // samples up to the current one, and to the pending one
  // A payload's records wait for the next payload, whose base times finish their times.
  std::optional<Telemetry> pending;
  auto gather = [&](const Telemetry* next) {
    if (!pending) return;
    Telemetry& t = *pending;
    timeOnClock(t, next);
    const size_t done = pendingSeen;
    // Bytes of one element in a payload: three 16-bit axes, five or nine 32-bit values.
    appendAll(total.Accl, t.Accl, done, n, trackBytes, 6);
    appendAll(total.Gyro, t.Gyro, done, n, trackBytes, 6);
    appendAll(total.Grav, t.Grav, done, n, trackBytes, 6);
    appendAll(total.Gps5, t.Gps5, done, n, trackBytes, 20);
    appendAll(total.Gps9, t.Gps9, done, n, trackBytes, 32);
    pending.reset();
  };
  for (const Mp4Sample& sample : samples) {
    ++seen;
    double cts = payloadCts(sum, timescale);
    Result<Telemetry> r = ParseSamplePayload(sample.Data, timescale, sample.Duration, cts);
    if (!r.ok()) {
      writeStderr("警告: 解析样本时出错 (CTS: " + fixedString(cts, 2) +
                  "ms): " + r.err().message() + "\n");
      gather(nullptr);
    } else {
      Telemetry& t = r.value();
      if (!total.GpsBaseTime && t.GpsBaseTime) {
        total.GpsBaseTime = t.GpsBaseTime;
        char buf[40];
        char* end = formatTimeSeconds(buf, *total.GpsBaseTime);
        writeStdout("成功找到GPS起始UTC时间: " + std::string(buf, end) + "\n");
      }
      dropNonFinite(t, cts);
      gather(&t);
      pending = std::move(t);
      pendingSeen = seen;
    }
    sum += sample.Duration;
  }
  gather(nullptr);
  writeStdout("所有样本解析完成，正在写入文件...\n");
  return total;
}

Error writeOutputFiles(const OutputPaths& paths, const Telemetry& total) {
  if (Error err = writeJsonFile(paths.json, total)) return Error::wrap("写入 JSON 文件失败: ", err);
  if (Error err = writeGpxFile(paths.gpx, total)) return Error::wrap("写入 GPX 文件失败: ", err);
  return Error();
}

namespace {

// The run up to the completion message. A failure comes back as the text of the error report.
Error convert(const std::vector<std::string>& args) {
  if (args.size() < 2)
    return Error::make("使用方法: 将一个 GoPro MP4 文件拖拽到此程序的 exe 文件上。");
  const std::string& inputPath = args[1];
  writeStdout("正在处理文件: " + inputPath + "\n");
  OutputPaths paths = deriveOutputPaths(inputPath);

  Result<std::unique_ptr<InputFile>> opened = InputFile::open(inputPath);
  if (!opened.ok()) return Error::wrap("无法打开文件: ", opened.err());
  // Open only until all sample bytes are in memory, however extraction ends (running out of
  // memory included), so that the video is free to be moved or deleted while the run writes
  // its files and waits for Enter.
  std::unique_ptr<InputFile> input = std::move(opened).value();
  Result<GpmfTrack> extracted = extractGpmfSamples(*input);
  input.reset();
  if (!extracted.ok()) return Error::wrap("提取 GPMF 样本失败: ", extracted.err());
  const GpmfTrack& track = extracted.value();
  writeStdout("提取了 " + std::to_string(track.samples.size()) +
              " 个 GPMF 数据样本，时间单位 (timescale): " + std::to_string(track.timescale) + "\n");

  const Telemetry total = runSampleLoop(track.samples, track.timescale);
  return writeOutputFiles(paths, total);
}

// The reason of a library exception, when it can be shown as it is.
std::string asciiReason(const char* what) {
  std::string s(what);
  for (char c : s) {
    if (c < 32 || c > 126) return "";
  }
  return s.empty() ? s : " (" + s + ")";
}

}  // namespace

Error guardedRun(const std::function<Error()>& run) {
  try {
    return run();
  } catch (const std::bad_alloc&) {
    // Everything the run held is released by now, so the report itself has room.
    return Error::make("内存不足，无法完成处理");
  } catch (const std::exception& e) {
    // A ContractViolation among them: its reason names the broken rule.
    return Error::make("程序内部错误，无法完成处理" + asciiReason(e.what()));
  }
}

void runMain(const std::vector<std::string>& args) {
  failedWritesAreErrors();
  if (Error err = guardedRun([&] { return convert(args); })) handleError(err.message());
  writeStdout("\n所有操作已完成！\n");
  pauseAndExit();
}

}  // namespace tw

// The tests compile this unit without its entry point.
#ifndef TW_NO_ENTRY_POINT
#ifdef _WIN32
// The UTF-16 command line, so that any file name arrives intact (linked with -municode).
int wmain(int argc, wchar_t** argv) {
  tw::runMain(tw::utf8Arguments(argc, argv));
}
#else
int main(int argc, char** argv) {
  tw::runMain(tw::utf8Arguments(argc, argv));
}
#endif
#endif
