// A payload's records in whole lists, made by the program's own decoding, against which what
// the store hands the writers (readings, and records made from them as they are written) is
// checked; and a track's store of readings made quietly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <tuple>
#include <type_traits>

#include "gpmf/records.hpp"
#include "gpmf/stream_kinds.hpp"
#include "gpmf/track_readings.hpp"
#include "mp4/sample_list.hpp"
#include "platform/error.hpp"
#include "platform/utc_time.hpp"

namespace tw {

using ACCLSample = AxisSample;
using GYROSample = AxisSample;
using GRAVSample = AxisSample;

// Decoded telemetry of one payload (or of a whole track, its lists put together).
struct Telemetry {
  std::optional<UtcTime> GpsBaseTime;
  RecordList<ACCLSample> Accl;
  RecordList<GYROSample> Gyro;
  RecordList<GPS5Sample> Gps5;
  RecordList<GPS9Sample> Gps9;
  RecordList<GRAVSample> Grav;
};

// Telemetry's list of each kind, in the order of the stream-kind table.
inline constexpr auto kTelemetryLists = std::tuple{
    &Telemetry::Accl, &Telemetry::Gyro, &Telemetry::Gps5, &Telemetry::Gps9, &Telemetry::Grav};
static_assert(std::tuple_size_v<decltype(kTelemetryLists)> == kKinds);
static_assert(
    [] {
      bool ok = true;
      forEachKind([&](const auto& kind, auto k) {
        using R = typename std::decay_t<decltype(kind)>::Record;
        ok = ok && std::is_same_v<decltype(std::get<k>(kTelemetryLists)),
                                  RecordList<R> Telemetry::*const&>;
      });
      return ok;
    }(),
    "each list holds its kind's records");

// The list of kind K.
template <size_t K>
auto& listOf(Telemetry& t) {
  return t.*std::get<K>(kTelemetryLists);
}
template <size_t K>
const auto& listOf(const Telemetry& t) {
  return t.*std::get<K>(kTelemetryLists);
}

// The payload as records: every record of each kind's last stream, timed on the video's
// timeline. Fails only when the units cannot be read to the clean end, with that error
// unchanged.
Result<Telemetry> ParseSamplePayload(std::span<const uint8_t> payload, uint32_t timescale,
                                     uint32_t duration, double payloadCts);

// The store of readings that the sample loop makes of `samples`, without its messages.
// The readings view the samples' bytes, so the samples must outlive them.
TrackReadings readingsOf(const SampleList& samples, uint32_t timescale);
TrackReadings readingsOf(SampleList&&, uint32_t) = delete;

}  // namespace tw
