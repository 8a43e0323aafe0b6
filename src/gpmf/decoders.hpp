// The sensor decoders: a stream's elements as records, each with its CTS and time.
//
// A decoder reads its stream in two steps: what it takes from the stream (its reading: where the
// values lie, the scales, the base time and the timeline), and then the records of any run of
// elements, from the reading alone. So a payload's records can be made again, as often as
// needed, from the sample bytes and a reading, without the payload's unit tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "gpmf/records.hpp"
#include "gpmf/streams.hpp"
#include "platform/utc_time.hpp"

namespace tw {

// The most values a decoder takes from one element (GPS9).
inline constexpr size_t kMaxValues = 9;

// Where the values a decoder takes lie in an element: the element's size, and the type letter
// and byte offset of each of its first values (elements are at most 255 bytes).
struct Layout {
  uint16_t stride = 0;
  uint16_t count = 0;  // values per element (only the first kMaxValues are kept)
  uint8_t letter[kMaxValues] = {};
  uint16_t offset[kMaxValues] = {};
};

// What a decoder takes from a stream to make its records. The run keeps one for each payload
// and kind, so it is kept small.
struct StreamReading {
  std::span<const uint8_t> bytes;  // the sample unit's value, in the payload's bytes
  double payloadCts = 0;
  double spacing = 0;  // milliseconds from one element to the next
  // The step on the clock to the next payload's base time of the same kind (clockStep), or 0:
  // then records keep their offsets on the video's timeline.
  int64_t clockStep = 0;
  std::optional<UtcTime> base;  // the stream's base time
  int32_t scales[kMaxValues] = {};
  uint32_t fix = 0;  // GPS5: the stream's GPSF
  Layout layout;
  uint16_t count = 0;      // the sample unit's elements
  uint16_t precision = 0;  // GPS5: the stream's GPSP
  bool fits = false;       // the scales fit the decoder; else the stream makes no record
  // GPS9 without a declared layout of nine values: 36-byte blocks, all zeros when cut short.
  bool wholeBlocks = false;
  uint8_t values = 0;  // values the decoder takes from each element: 3, 5 or 9

  // Records the stream makes.
  size_t records() const { return fits ? count : 0; }
};

// Each reading takes the layout the sample unit declares when it holds enough values, else the
// decoder's own fixed layout; a stream whose scales do not fit the decoder makes no records.
// Records [begin, begin + out.size()) of a reading go to `out`; element i lies at CTS
// payloadCts + i × spacing.

// The accelerometer, gyroscope and gravity streams alike: three values over the first scale,
// which must be 16 bits wide.
StreamReading readThreeAxis(const Stream& s, double payloadCts, double spacing);
void threeAxisRecords(const StreamReading& r, size_t begin, std::span<AxisSample> out);
// Five values over five 32-bit scales; the stream's fix and precision in every record.
StreamReading readGPS5(const Stream& s, double payloadCts, double spacing);
void gps5Records(const StreamReading& r, size_t begin, std::span<GPS5Sample> out);
// Nine values over nine 32-bit scales. Without a base time, records are timed by their own
// GPS date and time (gps9Time).
StreamReading readGPS9(const Stream& s, double payloadCts, double spacing);
void gps9Records(const StreamReading& r, size_t begin, std::span<GPS9Sample> out);

// The CTS of element i: payloadCts + i × spacing. Its time: with a base time, which marks the
// payload's start, on the clock step to the next payload's base time when there is one, else at
// its offset on the video's timeline; the zero time without a base time (a GPS9 record is then
// timed by its own date, gps9Time).
inline double elementCts(const StreamReading& r, size_t i) {
  return double(i) * r.spacing + r.payloadCts;
}
UtcTime elementTime(const StreamReading& r, size_t i);

// The first k raw values of element i, each read by its letter at its offset (a value whose
// bytes are not all there reads as 0): the general read that the straight reads of plain
// elements are checked against.
void rawValues(const StreamReading& r, size_t i, size_t k, double* raw);

// Whether every element of a three-axis reading starts with its three values as signed 16-bit
// numbers, all within the bytes: they can then be read straight from the bytes (the raw number
// of value j of element i at i × stride + 2j).
bool plainThreeAxis(const StreamReading& r);

// Whether a reading's values can give one that JSON cannot hold (NaN or an infinity): a zero
// scale, or a floating-point value. Otherwise none of its records has such a value.
bool atRisk(const StreamReading& r);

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

}  // namespace tw
