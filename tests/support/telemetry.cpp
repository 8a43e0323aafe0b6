/*
 * Both functions leave the decoding to the program's payload reader and sample loop; only the
 * filling of lists happens here.
 */
#include "support/telemetry.hpp"

#include <type_traits>
#include <utility>

#include "app/loop_reporter.hpp"
#include "app/sample_loop.hpp"
#include "gpmf/payload.hpp"

namespace tw {

Result<Telemetry> ParseSamplePayload(std::span<const uint8_t> payload, uint32_t timescale,
                                     uint32_t duration, double payloadCts) {
  Result<PayloadReadings> read = readSamplePayload(payload, timescale, duration, payloadCts);
  if (!read.ok()) return read.err();
  Telemetry t;
  t.GpsBaseTime = read.value().GpsBaseTime;
  // k carries its index in its type, so listOf<k> is resolved at compile time.
  forEachKind([&](const auto& kind, auto k) {
    // A kind with no reading in the payload leaves its list empty.
    if (const std::optional<StreamReading>& r = read.value().kinds[k]) {
      listOf<k>(t) = recordsOf(kind, *r);
    }
  });
  return t;
}

TrackReadings readingsOf(const SampleList& samples, uint32_t timescale) {
  SilentReporter silent;
  return runSampleLoop(samples, timescale, silent);
}

}  // namespace tw
