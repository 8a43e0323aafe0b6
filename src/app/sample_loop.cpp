#include "app/sample_loop.hpp"

#include <algorithm>
#include <exception>
#include <vector>

#include "app/batch_runner.hpp"
#include "app/decoded_payload.hpp"
#include "gpmf/timeline.hpp"

namespace tw {
namespace {

// Payloads decoded in one go, half of them on a second thread: each batch is decoded, then
// said and gathered in order.
constexpr size_t kBatch = 256;

// What is said of a payload, in track order: the track's first base time, and its warnings.
void tell(const DecodedPayload& payload, TrackReadings& track, LoopReporter& reporter) {
  if (!track.GpsBaseTime && payload.kept.readings.GpsBaseTime) {
    track.GpsBaseTime = payload.kept.readings.GpsBaseTime;
    reporter.firstBaseTime(*track.GpsBaseTime);
  }
  if (!payload.warnings.empty()) reporter.warnings(payload.warnings);
}

}  // namespace

TrackReadings runSampleLoop(const SampleList& samples, uint32_t timescale, LoopReporter& reporter,
                            LoopCounts* counts) {
  // Without a timescale there is no timeline; keep every value rather than write NaN times.
  if (timescale == 0 && !samples.empty()) reporter.noTimescale();
  TrackReadings track(samples.size());
  TrackGatherer gatherer(track);
  const size_t n = samples.size();
  std::vector<DecodedPayload> batch(std::min(n, kBatch));
  std::vector<double> cts(batch.size());
  BatchRunner runner(n);
  uint64_t sum = 0;
  for (size_t begin = 0; begin < n; begin += kBatch) {
    const size_t size = std::min(n - begin, kBatch);
    for (size_t i = 0; i < size; ++i) {
      cts[i] = payloadCts(sum, timescale);
      sum += samples[begin + i].Duration;
    }
    const BatchRunner::Ran ran = runner.run(
        size, [&](size_t i) { decodePayload(samples[begin + i], timescale, cts[i], batch[i]); });
    if (counts) counts->onSecondThread += ran.onSecondThread;
    // Everything decoded before a failure is said first, as a run one payload at a time would.
    for (size_t i = 0; i < ran.done; ++i) tell(batch[i], track, reporter);
    if (ran.failed) std::rethrow_exception(ran.failed);
    for (size_t i = 0; i < size; ++i) gatherer.add(batch[i].kept);
  }
  gatherer.finish();
  reporter.allDecoded();
  return track;
}

}  // namespace tw
