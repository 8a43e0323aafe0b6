#include "support/telemetry.hpp"

#include <type_traits>
#include <utility>

#include "gpmf/payload.hpp"
#include "gpmf/timeline.hpp"

namespace tw {

Result<Telemetry> ParseSamplePayload(std::span<const uint8_t> payload, uint32_t timescale,
                                     uint32_t duration, double payloadCts) {
  Result<PayloadReadings> read = readSamplePayload(payload, timescale, duration, payloadCts);
  if (!read.ok()) return read.err();
  Telemetry t;
  t.GpsBaseTime = read.value().GpsBaseTime;
  forEachKind([&](const auto& kind, auto k) {
    if (const std::optional<StreamReading>& r = read.value().kinds[k]) {
      listOf<k>(t) = recordsOf(kind, *r);
    }
  });
  return t;
}

TrackReadings readingsOf(const SampleList& samples, uint32_t timescale) {
  TrackReadings track(samples.size());
  std::optional<PayloadReadings> pending;
  auto keep = [&](const PayloadReadings* next) {
    if (!pending) return;
    forEachKind([&](const auto& kind, auto k) {
      std::optional<StreamReading>& r = pending->kinds[k];
      if (!r || r->records() == 0) return;
      if (next && next->kinds[k]) stepToNext(r->times, next->kinds[k]->times.base);
      size_t withFix = 0;
      if constexpr (std::decay_t<decltype(kind)>::kGps) {
        for (const auto& record : recordsOf(kind, *r)) withFix += kind.hasFix(record);
      }
      track.add(k, *r, withFix);
    });
    pending.reset();
  };
  uint64_t sum = 0;
  for (const Mp4Sample s : samples) {
    Result<PayloadReadings> read =
        readSamplePayload(s.Data, timescale, s.Duration, payloadCts(sum, timescale));
    sum += s.Duration;
    if (!read.ok()) {
      keep(nullptr);
      continue;
    }
    if (!track.GpsBaseTime) track.GpsBaseTime = read.value().GpsBaseTime;
    keep(&read.value());
    pending = std::move(read).value();
  }
  keep(nullptr);
  return track;
}

}  // namespace tw
