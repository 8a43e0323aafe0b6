// GPMF decoding: the unit reader, stream collection and the sensor decoders.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "models.hpp"
#include "platform/byte_reader.hpp"
#include "platform/error.hpp"

namespace tw {

// Units read from a block, and how the block ended: errEOF() (the clean end, every unit
// complete) or errUnexpectedEOF() (a key cut short). Only the clean end means the block was
// read whole. Units view the reader's bytes.
struct UnitList {
  std::vector<GPMFUnit> units;
  Error end;
};
// A key cut short at the top level keeps the units read before it; one inside a container
// comes without units. Any other failure, such as a header or value cut short, is the error.
Result<UnitList> parseGPMFRecursive(ByteReader& reader);

std::vector<Stream> findAndParseStreams(const std::vector<GPMFUnit>& units);
std::vector<ScaleValue> parseScale(const GPMFUnit& unit);
std::optional<UtcTime> parseGPSU(const GPMFUnit& unit);

RecordList<ACCLSample> parseACCL(const Stream& s, double payloadCts, double spacing);
RecordList<GYROSample> parseGYRO(const Stream& s, double payloadCts, double spacing);
RecordList<GRAVSample> parseGRAV(const Stream& s, double payloadCts, double spacing);
RecordList<GPS5Sample> parseGPS5(const Stream& s, double payloadCts, double spacing);
RecordList<GPS9Sample> parseGPS9(const Stream& s, double payloadCts, double spacing);

// The time of a GPS9 fix from its own GPS date and time: 2000-01-01T00:00:00Z plus `days` and
// `seconds`, each rounded to whole nanoseconds. The zero time when `days` is 0 (no GPS date
// yet) or either count lies outside the signed 64-bit range.
UtcTime gps9Time(double days, double seconds);

// The step on the clock from a stream's base time to the base time of the same kind's stream in
// the next payload: B′ − B in nanoseconds when 0 < B′ − B ≤ one hour, else none (a clock jump,
// or a time that did not move on).
std::optional<int64_t> clockStep(UtcTime base, UtcTime next);
// Element i of the n of a stream on that clock: base + floor(i × step / n).
UtcTime clockTime(UtcTime base, size_t i, size_t n, int64_t step);

Result<Telemetry> ParseSamplePayload(std::span<const uint8_t> payload, uint32_t timescale,
                                     uint32_t duration, double payloadCts);

}  // namespace tw
