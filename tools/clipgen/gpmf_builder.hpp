// Builds GPMF payloads: single key-length-value units for hand-made fixtures, and a
// generator of realistic, reproducible camera telemetry, one payload per second.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clipgen/bytes.hpp"
#include "platform/utc_time.hpp"

namespace clipgen {

// One unit: the 4-byte key, type, structure size, repeat count, `value` and zero padding to
// a multiple of 4. `value` is written as given, so its length may disagree with the header.
Bytes klv(std::string_view key, uint8_t type, uint8_t structSize, uint16_t repeat,
          const Bytes& value);
// A unit whose header is written without its value or padding (for cut-short fixtures).
Bytes klvHeader(std::string_view key, uint8_t type, uint8_t structSize, uint16_t repeat);
// A container unit (type 0) holding the concatenated `children`. The structure size is the
// smallest that lets the repeat count fit; any body of a multiple of 4 up to 262,140 bytes fits.
Bytes container(std::string_view key, std::initializer_list<Bytes> children);
Bytes container(std::string_view key, const Bytes& body);

// Typed units, big-endian, one element per number.
Bytes klvText(std::string_view key, std::string_view text);  // type 'c', one byte each
Bytes klvI16(std::string_view key, std::initializer_list<int16_t> values);  // type 's'
Bytes klvI32(std::string_view key, std::initializer_list<int32_t> values);  // type 'l'
Bytes klvU16(std::string_view key, uint16_t value);                         // type 'S'
Bytes klvU32(std::string_view key, uint32_t value);                         // type 'L'
// Elements of `perElement` signed 16-bit numbers each (type 's').
Bytes klvI16Elements(std::string_view key, const std::vector<int16_t>& values, int perElement);
// Elements of `perElement` signed 32-bit numbers each (type 'l').
Bytes klvI32Elements(std::string_view key, const std::vector<int32_t>& values, int perElement);

struct GpmfOptions {
  uint32_t seconds = 10;
  uint64_t seed = 1;
  bool accl = true;
  bool gyro = true;
  bool grav = true;
  bool gps5 = true;
  // GPS9 as cameras write it: a complex unit ('?') of 32-byte elements laid out by the
  // stream's "TYPE" "lllllllSS", without "GPSU"; each fix carries its own GPS days and seconds.
  bool gps9 = false;
  // GPS9 in the older form instead: nine 32-bit values per 36-byte element (type 'l'), with
  // a "GPSU" like the GPS5 stream's.
  bool gps9Fixed = false;
  bool gpsu = true;        // a "GPSU" in each GPS5 stream (and fixed-form GPS9 stream)
  bool floatAccl = false;  // ACCL as three 32-bit floats per element, with a scale of 1
  // No payload has a GPS lock: GPSF 0, GPSP 9999, every fix at the receiver's default spot.
  bool noLock = false;
  // Payloads (by index) that lose the lock: GPSF 0, GPSP 9999 and positions that drift kilometres
  // off; their GPS9 fixes keep the lock for the first half of the payload, then have fix 0.
  std::vector<uint32_t> lockLost;
  // The GPS clock steps 0.985 to 1.045 s from payload to payload (as cameras write GPSU),
  // staying within 30 ms of the timeline; otherwise it steps exactly one second.
  bool gpsuJitter = false;
};

// Element rates per one-second payload.
inline constexpr uint32_t kAcclPerSecond = 200;
inline constexpr uint32_t kGyroPerSecond = 200;
inline constexpr uint32_t kGravPerSecond = 60;
inline constexpr uint32_t kGpsPerSecond = 18;

// The scales written in "SCAL"; decoded values are raw ÷ scale.
inline constexpr int16_t kAcclScale = 418;
inline constexpr int16_t kGyroScale = 374;
inline constexpr int16_t kGravScale = 32767;
inline constexpr int32_t kGps5Scales[5] = {10000000, 10000000, 1000, 1000, 100};
inline constexpr int32_t kGps9Scales[9] = {10000000, 10000000, 1000, 1000, 100, 1, 1000, 100, 1};

// A GPS position as a decoder gives it.
struct GpsPoint {
  double latitude = 0, longitude = 0, altitude = 0;
};

// What a decoder should find in the generated payloads.
struct GpmfSummary {
  uint64_t accl = 0, gyro = 0, grav = 0, gps5 = 0, gps9 = 0;
  GpsPoint firstGps5, lastGps5;  // meaningful when gps5 > 0
  // The first payload's "GPSU" as yymmddhhmmss.sss, and the whole second it decodes to.
  std::string firstGpsu;
  std::optional<tw::UtcTime> gpsBaseTime;
  // Every payload's "GPSU" text, in order (empty without "GPSU").
  std::vector<std::string> gpsu;
};

struct GpmfClip {
  std::vector<Bytes> payloads;  // one per second
  GpmfSummary summary;
};

// The same options always give the same bytes.
GpmfClip generateGpmf(const GpmfOptions& options);

// The payloads of a raw GPMF recording: each top-level unit is one payload (a "DEVC" per
// second, as cameras store them). Bytes after the last whole unit are dropped.
std::vector<Bytes> splitPayloads(const Bytes& raw);
// The payload less the streams, directly below its top-level units, that hold a unit `key`.
Bytes withoutStreams(const Bytes& payload, std::string_view key);

}  // namespace clipgen
