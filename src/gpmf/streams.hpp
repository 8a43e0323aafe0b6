// Stream collection: the "STRM" units of a payload with their metadata and sample unit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gpmf/unit_reader.hpp"
#include "platform/utc_time.hpp"

namespace tw {

// One scale of a stream: a signed integer that remembers whether it was read as 16 or 32 bits.
struct ScaleValue {
  int32_t Value = 0;
  bool Is32Bit = false;
  friend bool operator==(const ScaleValue&, const ScaleValue&) = default;
};

// One "STRM" of a payload, with what the decoders read of its metadata. `Samples` points into
// the payload's unit tree.
struct Stream {
  std::vector<ScaleValue> Scales;
  const GPMFUnit* Samples = nullptr;
  std::optional<UtcTime> BaseTime;
  uint32_t Fix = 0;
  uint16_t Precision = 0;
  // The "TYPE" text: the value layout of a sample unit of type '?', one letter per value.
  std::string ComplexType;
};

// The keys that mark a stream's sample unit, fixed by the format. The kinds of the stream-kind
// table are decoded; the streams of the others are gathered all the same.
inline constexpr std::string_view kSampleKeys[] = {
    "ACCL", "GYRO", "GPS5", "GPS9", "GRAV", "CORI", "IORI", "SHUT", "WBAL", "WRGB", "ISOE",
    "YAVG", "UNIF", "SCEN", "HUES", "FACE", "WNDM", "MWET", "AALP", "MSKP", "LSKP"};

constexpr bool isSampleKey(std::string_view key) {
  for (std::string_view k : kSampleKeys) {
    if (k == key) return true;
  }
  return false;
}

// The streams of `units` and of every unit inside them that have a sample unit, depth first.
std::vector<Stream> findAndParseStreams(const std::vector<GPMFUnit>& units);
// The scales of a "SCAL" unit of type s, S, l or L; none for any other type.
std::vector<ScaleValue> parseScale(const GPMFUnit& unit);
// The time of a "GPSU" unit (yymmddhhmmss, with the fraction of the second after a point), or
// none when it is not a valid date.
std::optional<UtcTime> parseGPSU(const GPMFUnit& unit);

}  // namespace tw
