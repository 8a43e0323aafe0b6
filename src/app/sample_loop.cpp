#include "app/sample_loop.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "gpmf/decoders.hpp"
#include "gpmf/payload.hpp"
#include "gpmf/stream_kinds.hpp"
#include "gpmf/timeline.hpp"
#include "platform/console.hpp"
#include "platform/number_format.hpp"
#include "platform/utc_time.hpp"

namespace tw {
namespace {

// Records of a reading with a fix (GPS kinds only).
template <size_t K>
size_t withFixOf(const StreamReading& r) {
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

// What the store keeps of a payload: its readings, and for each kind its records with a fix.
struct KeptPayload {
  PayloadReadings readings;
  std::array<size_t, kKinds> withFix{};
};

// What a payload gives the loop, decoded on either thread; what is said of it is said later,
// in track order. The text of its warnings is made as it is decoded, so that saying them takes
// no memory: whatever was decoded before memory ran out is said before the report.
struct DecodedPayload {
  bool failed = false;  // the payload could not be read
  KeptPayload kept;
  std::string warnings;
};

void addWarning(std::string& to, double cts, std::string_view what) {
  to += "警告: 解析样本时出错 (CTS: ";
  char number[kMaxNumberChars];
  to.append(number, formatFixed(number, cts, 2));
  to += "ms): ";
  to += what;
  to += '\n';
}

void decode(const Mp4Sample& sample, uint32_t timescale, double cts, DecodedPayload& out) {
  out = DecodedPayload();
  Result<PayloadReadings> r = readSamplePayload(sample.Data, timescale, sample.Duration, cts);
  if (!r.ok()) {
    out.failed = true;
    addWarning(out.warnings, cts, r.err().message());
    return;
  }
  out.kept.readings = std::move(r).value();
  forEachKind([&](const auto& kind, auto k) {
    std::optional<StreamReading>& reading = out.kept.readings.kinds[k];
    if (!reading || reading->records() == 0) return;
    // A value JSON cannot hold (a zero scale gives one) costs only its payload's records of
    // that kind; the list is dropped as if the payload had no such stream. Only readings that
    // can give such a value are decoded here.
    if (atRisk(*reading)) {
      if (const std::optional<std::string_view> name =
              firstNonFiniteName(recordsOf(kind, *reading))) {
        const std::string key(kind.key);
        addWarning(out.warnings, cts,
                   "'" + key + "' 含有无效数值 (" + std::string(*name) + ")，已跳过这一段的 " +
                       key + " 数据");
        reading.reset();
        return;
      }
    }
    out.kept.withFix[k] = withFixOf<k>(*reading);
  });
}

// Payloads decoded in one go, half of them on a second thread: each batch is decoded, then
// said and gathered in order.
constexpr size_t kBatch = 256;
// Fewer payloads than this are decoded on one thread: starting another costs more.
constexpr size_t kTwoThreadsFrom = 64;

// A second thread that runs one job at a time for the loop, and passes on what it throws.
class SecondThread {
 public:
  SecondThread() {
    try {
      thread_ = std::thread([this] { serve(); });
    } catch (const std::system_error&) {
      // No room for another thread: the loop decodes on its own.
    }
  }
  ~SecondThread() {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return job_ == nullptr; });
      stop_ = true;
      changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
  }
  SecondThread(const SecondThread&) = delete;
  SecondThread& operator=(const SecondThread&) = delete;

  bool running() const { return thread_.joinable(); }

  // Starts `job`, which must stay alive until wait().
  void start(const std::function<void()>& job) {
    std::lock_guard lock(mutex_);
    job_ = &job;
    changed_.notify_all();
  }
  // Waits for the job to end; returns what it threw.
  std::exception_ptr wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return job_ == nullptr; });
    return std::exchange(thrown_, nullptr);
  }

 private:
  void serve() noexcept {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return job_ != nullptr || stop_; });
      if (job_ == nullptr) return;
      lock.unlock();
      std::exception_ptr thrown;
      try {
        (*job_)();
      } catch (...) {
        thrown = std::current_exception();
      }
      lock.lock();
      thrown_ = thrown;
      job_ = nullptr;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  const std::function<void()>* job_ = nullptr;
  std::exception_ptr thrown_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace

TrackReadings runSampleLoop(const SampleList& samples, uint32_t timescale, LoopCounts* counts) {
  if (timescale == 0 && !samples.empty()) {
    // Without a timescale there is no timeline; keep every value rather than write NaN times.
    writeStderr("警告: 轨道的时间单位 (timescale) 为 0，无法计算样本时间，所有 CTS 均按 0 处理\n");
  }
  TrackReadings track(samples.size());
  // A payload waits for the next one, whose base times put its records on the camera's clock:
  // the step from its base time to the next one's, when that is known, replaces the offsets on
  // the video's timeline (which timelapse clips squeeze and which jitter against GPSU).
  std::optional<KeptPayload> pending;
  auto gather = [&](const PayloadReadings* next) {
    if (!pending) return;
    forEachKind([&](const auto&, auto k) {
      std::optional<StreamReading>& r = pending->readings.kinds[k];
      if (!r || r->records() == 0) return;
      if (next && next->kinds[k]) stepToNext(r->times, next->kinds[k]->times.base);
      track.add(k, *r, pending->withFix[k]);
    });
    pending.reset();
  };

  // What is said of a payload, in track order: its warnings, and the first base time.
  auto say = [&](const DecodedPayload& d) {
    if (!d.failed && !track.GpsBaseTime && d.kept.readings.GpsBaseTime) {
      track.GpsBaseTime = d.kept.readings.GpsBaseTime;
      static constexpr std::string_view kFound = "成功找到GPS起始UTC时间: ";
      char line[kFound.size() + kMaxTimeChars + 1];
      std::memcpy(line, kFound.data(), kFound.size());
      char* end = formatTimeSeconds(line + kFound.size(), *track.GpsBaseTime);
      *end++ = '\n';
      writeStdout(std::string_view(line, size_t(end - line)));
    }
    if (!d.warnings.empty()) writeStderr(d.warnings);
  };

  const size_t n = samples.size();
  std::vector<DecodedPayload> batch(std::min(n, kBatch));
  std::vector<double> cts(batch.size());
  std::optional<SecondThread> second;
  if (n >= kTwoThreadsFrom && std::thread::hardware_concurrency() > 1) second.emplace();
  uint64_t sum = 0;
  for (size_t begin = 0; begin < n; begin += kBatch) {
    const size_t end = std::min(n, begin + kBatch);
    for (size_t i = begin; i < end; ++i) {
      cts[i - begin] = payloadCts(sum, timescale);
      sum += samples[i].Duration;
    }
    // The second half on the second thread, the first on this one. Each thread notes the
    // payload it is at, so that a failure tells which payloads before it were decoded.
    const size_t mid = second && second->running() ? begin + (end - begin) / 2 : end;
    size_t secondAt = mid;
    const std::function<void()> secondHalf = [&] {
      for (; secondAt < end; ++secondAt)
        decode(samples[secondAt], timescale, cts[secondAt - begin], batch[secondAt - begin]);
    };
    if (mid < end) second->start(secondHalf);
    std::exception_ptr failed;
    size_t decoded = end;  // the payloads from `begin` before this one are decoded
    size_t i = begin;
    try {
      for (; i < mid; ++i) decode(samples[i], timescale, cts[i - begin], batch[i - begin]);
    } catch (...) {
      failed = std::current_exception();
      decoded = i;
    }
    if (mid < end) {
      if (std::exception_ptr thrown = second->wait(); thrown && !failed) {
        failed = thrown;
        decoded = secondAt;
      }
      if (counts) counts->onSecondThread += secondAt - mid;
    }
    // Everything decoded before a failure is said first, as a run one payload at a time would.
    for (size_t k = begin; k < decoded; ++k) say(batch[k - begin]);
    if (failed) std::rethrow_exception(failed);

    for (size_t k = begin; k < end; ++k) {
      DecodedPayload& d = batch[k - begin];
      if (d.failed) {
        gather(nullptr);
        continue;
      }
      gather(&d.kept.readings);
      pending = std::move(d.kept);
    }
  }
  gather(nullptr);
  writeStdout("所有样本解析完成，正在写入文件...\n");
  return track;
}

}  // namespace tw
