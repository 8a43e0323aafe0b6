#include "app/sample_loop.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <span>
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

// A value JSON cannot hold (a zero scale gives one) costs only its payload's records of that
// kind; the list is dropped as if the payload had no such stream. Only readings that can give
// such a value are decoded here.
void dropNonFinite(PayloadReadings& p, double cts) {
  forEachKind([&](const auto& kind, auto k) {
    std::optional<StreamReading>& r = p.kinds[k];
    if (!r || r->records() == 0 || !atRisk(*r)) return;
    const std::optional<std::string_view> bad = firstNonFiniteName(recordsOf(kind, *r));
    if (!bad) return;
    const std::string key(kind.key);
    writeStderr("警告: 解析样本时出错 (CTS: " + fixedString(cts, 2) + "ms): '" + key +
                "' 含有无效数值 (" + std::string(*bad) + ")，已跳过这一段的 " + key + " 数据\n");
    r.reset();
  });
}

// Records of a reading that are places (GPS kinds only).
template <size_t K>
size_t pointsOf(const StreamReading& r) {
  constexpr auto kind = std::get<K>(kStreamKinds);
  if constexpr (!decltype(kind)::kGps) {
    return 0;
  } else {
    typename decltype(kind)::Record run[64];
    size_t n = 0;
    for (size_t at = 0; at < r.records(); at += std::size(run)) {
      const std::span<typename decltype(kind)::Record> some(
          run, std::min(std::size(run), r.records() - at));
      kind.records(r, at, some);
      for (const auto& rec : some) n += kind.hasFix(rec);
    }
    return n;
  }
}

}  // namespace

size_t TrackRecords::count(size_t kind) const {
  return kinds_[kind].records;
}

size_t TrackRecords::points(size_t kind) const {
  return kinds_[kind].points;
}

void TrackRecords::add(size_t kind, const StreamReading& r, size_t points) {
  Kind& k = kinds_[kind];
  k.readings.push_back(r);
  k.starts.push_back(k.records);
  k.records += r.records();
  k.points += points;
}

template <class R>
void TrackRecords::fillRecords(size_t kind, size_t begin, std::span<R> out) const {
  const Kind& k = kinds_[kind];
  if (begin > k.records || out.size() > k.records - begin) {
    contractViolated("records beyond the track's");
  }
  if (out.empty()) return;
  // The reading that holds record `begin`, then on from reading to reading.
  size_t at = size_t(std::upper_bound(k.starts.begin(), k.starts.end(), begin) - k.starts.begin());
  size_t element = begin - k.starts[--at];
  withKind(kind, [&](const auto& row) {
    if constexpr (std::is_same_v<typename std::decay_t<decltype(row)>::Record, R>) {
      while (!out.empty()) {
        const StreamReading& r = k.readings[at];
        const size_t n = std::min(out.size(), r.records() - element);
        row.records(r, element, out.first(n));
        out = out.subspan(n);
        ++at;
        element = 0;
      }
    } else {
      contractViolated("records of another type");
    }
  });
}

void TrackRecords::fill(size_t kind, size_t begin, std::span<AxisSample> out) const {
  fillRecords(kind, begin, out);
}
void TrackRecords::fill(size_t kind, size_t begin, std::span<GPS5Sample> out) const {
  fillRecords(kind, begin, out);
}
void TrackRecords::fill(size_t kind, size_t begin, std::span<GPS9Sample> out) const {
  fillRecords(kind, begin, out);
}

double payloadCts(uint64_t durationSum, uint32_t timescale) {
  // Division first, then the product: the order fixes the last bit of the result.
  return timescale == 0 ? 0.0 : double(durationSum) / double(timescale) * 1000;
}

TrackRecords runSampleLoop(const SampleList& samples, uint32_t timescale) {
  if (timescale == 0 && !samples.empty()) {
    // Without a timescale there is no timeline; keep every value rather than write NaN times.
    writeStderr("警告: 轨道的时间单位 (timescale) 为 0，无法计算样本时间，所有 CTS 均按 0 处理\n");
  }
  TrackRecords track;
  uint64_t sum = 0;
  // A payload waits for the next one, whose base times put its records on the camera's clock:
  // the step from its base time to the next one's, when that is known, replaces the offsets on
  // the video's timeline (which timelapse clips squeeze and which jitter against GPSU).
  std::optional<PayloadReadings> pending;
  auto gather = [&](const PayloadReadings* next) {
    if (!pending) return;
    forEachKind([&](const auto&, auto k) {
      std::optional<StreamReading>& r = pending->kinds[k];
      if (!r || r->records() == 0) return;
      const std::optional<StreamReading>* following = next ? &next->kinds[k] : nullptr;
      if (r->base && following && *following && (*following)->base) {
        if (const std::optional<int64_t> step = clockStep(*r->base, *(*following)->base)) {
          r->clockStep = *step;
        }
      }
      track.add(k, *r, pointsOf<k>(*r));
    });
    pending.reset();
  };
  for (const Mp4Sample sample : samples) {
    const double cts = payloadCts(sum, timescale);
    Result<PayloadReadings> r = readSamplePayload(sample.Data, timescale, sample.Duration, cts);
    if (!r.ok()) {
      writeStderr("警告: 解析样本时出错 (CTS: " + fixedString(cts, 2) +
                  "ms): " + r.err().message() + "\n");
      gather(nullptr);
    } else {
      PayloadReadings& p = r.value();
      if (!track.GpsBaseTime && p.GpsBaseTime) {
        track.GpsBaseTime = p.GpsBaseTime;
        char buf[40];
        char* end = formatTimeSeconds(buf, *track.GpsBaseTime);
        writeStdout("成功找到GPS起始UTC时间: " + std::string(buf, end) + "\n");
      }
      dropNonFinite(p, cts);
      gather(&p);
      pending = std::move(p);
    }
    sum += sample.Duration;
  }
  gather(nullptr);
  writeStdout("所有样本解析完成，正在写入文件...\n");
  return track;
}

Error writeOutputFiles(const OutputPaths& paths, const TrackRecords& track) {
  if (Error err = writeJsonFile(paths.json, track)) return Error::wrap("写入 JSON 文件失败: ", err);
  if (Error err = writeGpxFile(paths.gpx, track)) return Error::wrap("写入 GPX 文件失败: ", err);
  return Error();
}

}  // namespace tw
