#include "gpmf/payload.hpp"

#include "gpmf/stream_kinds.hpp"
#include "gpmf/streams.hpp"
#include "gpmf/unit_reader.hpp"
#include "platform/byte_reader.hpp"

namespace tw {

Result<Telemetry> ParseSamplePayload(std::span<const uint8_t> payload, uint32_t timescale,
                                     uint32_t duration, double payloadCts) {
  ByteReader reader(payload);
  Result<UnitList> read = parseGPMFRecursive(reader);
  if (!read.ok()) return read.err();
  if (read.value().end != errEOF()) return read.value().end;

  Telemetry t;
  const std::vector<Stream> streams = findAndParseStreams(read.value().units);
  for (const Stream& s : streams) {
    if (s.BaseTime) {
      t.GpsBaseTime = s.BaseTime;
      break;
    }
  }
  for (const Stream& s : streams) {
    const uint16_t count = s.Samples->ElementCount;
    double spacing = 0;
    if (count != 0 && duration != 0 && timescale != 0) {
      spacing = double(duration) / double(timescale) * 1000 / double(count);
    }
    const StreamClock clock{true, s.BaseTime, count};
    forEachKind([&](const auto& kind, auto k) {
      if (!keyIs(*s.Samples, kind.key)) return;
      t.*kind.list = kind.decode(s, payloadCts, spacing);
      t.Clocks[k] = clock;
    });
  }
  return t;
}

}  // namespace tw
