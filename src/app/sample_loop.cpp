#include "app/sample_loop.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "gpmf/decoders.hpp"
#include "gpmf/payload.hpp"
#include "gpmf/stream_kinds.hpp"
#include "output/gpx_writer.hpp"
#include "output/json_writer.hpp"
#include "platform/console.hpp"
#include "platform/number_format.hpp"
#include "platform/utc_time.hpp"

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
  forEachKind([&](const auto& kind, auto k) {
    timeOnClock(payload.*kind.list, payload.Clocks[k], next ? &next->Clocks[k] : nullptr);
  });
}

// A value JSON cannot hold (a zero scale gives one) costs only its payload's records of that
// kind; the list is dropped as if the payload had no such stream.
void dropNonFinite(Telemetry& t, double cts) {
  forEachKind([&](const auto& kind, auto k) {
    const std::optional<std::string_view> bad = firstNonFiniteName(t, k);
    if (!bad) return;
    const std::string key(kind.key);
    writeStderr("警告: 解析样本时出错 (CTS: " + fixedString(cts, 2) + "ms): '" + key +
                "' 含有无效数值 (" + std::string(*bad) + ")，已跳过这一段的 " + key + " 数据\n");
    (t.*kind.list).clear();
    t.Clocks[k] = StreamClock{};
  });
}

}  // namespace

double payloadCts(uint64_t durationSum, uint32_t timescale) {
  // Division first, then the product: the order fixes the last bit of the result.
  return timescale == 0 ? 0.0 : double(durationSum) / double(timescale) * 1000;
}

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
    forEachKind([&](const auto& kind, auto) {
      appendAll(total.*kind.list, t.*kind.list, done, n, trackBytes, kind.elementBytes);
    });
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

}  // namespace tw
