/*
 * Parses a payload into a unit tree, gathers its streams, and turns those whose sample key matches
 * a stream kind into readings, which outlive the tree.
 */
#include "gpmf/payload.hpp"

#include "gpmf/streams.hpp"
#include "gpmf/timeline.hpp"
#include "gpmf/unit_reader.hpp"

namespace tw {

Result<PayloadReadings> readSamplePayload(std::span<const uint8_t> payload, uint32_t timescale,
                                          uint32_t duration, double payloadCts) {
  Result<UnitList> read = parseGPMFRecursive(payload);
  if (!read.ok()) return read.err();
  // A parse can succeed yet stop early; units read before the fault are then dropped.
  if (read.value().end != errEOF()) return read.value().end;

  PayloadReadings p;
  const std::vector<Stream> streams = findAndParseStreams(read.value().units);
  for (const Stream& s : streams) {
    if (s.BaseTime) {
      p.GpsBaseTime = s.BaseTime;
      break;
    }
  }
  for (const Stream& s : streams) {
    StreamTimes times;
    times.payloadCts = payloadCts;
    times.spacing = elementSpacing(duration, timescale, s.Samples->ElementCount);
    forEachKind([&](const auto& kind, auto k) {
      // Assigning unconditionally lets a later stream of the same kind replace the earlier
      // reading.
      if (keyIs(*s.Samples, kind.key)) p.kinds[k] = kind.read(s, times);
    });
  }
  return p;
}

}  // namespace tw
