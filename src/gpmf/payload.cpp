/*
 * Decodes one payload in two stages: its bytes are parsed into units and streams, which are
 * matched by key to the stream kinds, and the reading kept for each kind is then expanded into
 * records.
 */
#include "gpmf/payload.hpp"

#include "gpmf/stream_kinds.hpp"
#include "gpmf/streams.hpp"
#include "gpmf/unit_reader.hpp"
#include "platform/byte_reader.hpp"

namespace tw {

Result<PayloadReadings> readSamplePayload(std::span<const uint8_t> payload, uint32_t timescale,
                                          uint32_t duration, double payloadCts) {
  ByteReader reader(payload);
  Result<UnitList> read = parseGPMFRecursive(reader);
  if (!read.ok()) return read.err();
  // A parse can return ok and still have stopped early; only errEOF marks the clean end, so units
  // read before a fault are dropped.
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
    const uint16_t count = s.Samples->ElementCount;
    double spacing = 0;
    // Milliseconds per element: 1001 units at timescale 1000 over 10 elements give 100.1. A zero
    // in any of the three leaves 0 instead of dividing by it.
    if (count != 0 && duration != 0 && timescale != 0) {
      spacing = double(duration) / double(timescale) * 1000 / double(count);
    }
    forEachKind([&](const auto& kind, auto k) {
      if (keyIs(*s.Samples, kind.key)) p.kinds[k] = kind.read(s, payloadCts, spacing);
    });
  }
  return p;
}

Result<Telemetry> ParseSamplePayload(std::span<const uint8_t> payload, uint32_t timescale,
                                     uint32_t duration, double payloadCts) {
  Result<PayloadReadings> read = readSamplePayload(payload, timescale, duration, payloadCts);
  if (!read.ok()) return read.err();
  Telemetry t;
  t.GpsBaseTime = read.value().GpsBaseTime;
  forEachKind([&](const auto& kind, auto k) {
    if (const std::optional<StreamReading>& r = read.value().kinds[k]) {
      t.*kind.list = recordsOf(kind, *r);
    }
  });
  return t;
}

}  // namespace tw
