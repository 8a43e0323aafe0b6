// Decoding one payload (one sample of the GPMF track) into the readings of its streams.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "gpmf/decoders.hpp"
#include "gpmf/records.hpp"
#include "gpmf/stream_kinds.hpp"
#include "platform/error.hpp"

namespace tw {

// What a payload gives: the first base time of any of its streams, and the reading of its last
// stream of each kind of the stream-kind table (the stream whose records the payload keeps).
struct PayloadReadings {
  std::optional<UtcTime> GpsBaseTime;
  std::array<std::optional<StreamReading>, kKinds> kinds;
};

// The readings of a payload that starts at `payloadCts` and lasts `duration` units of
// `timescale`; they view its bytes. Fails only when the units cannot be read to the clean end,
// with that error unchanged.
Result<PayloadReadings> readSamplePayload(std::span<const uint8_t> payload, uint32_t timescale,
                                          uint32_t duration, double payloadCts);

// All records of a reading.
template <class Kind>
RecordList<typename Kind::Record> recordsOf(const Kind& kind, const StreamReading& r) {
  RecordList<typename Kind::Record> out(r.records());
  kind.records(r, 0, out);
  return out;
}

}  // namespace tw
