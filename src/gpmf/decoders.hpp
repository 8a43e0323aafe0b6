// The sensor decoders: a stream's elements as records, each with its CTS and time.
//
// A decoder reads its stream in two steps: what it takes from the stream (its reading: where the
// values lie, the scales, the base time and the timeline), and then the records of any run of
// elements, from the reading alone. So a payload's records can be made again, as often as
// needed, from the sample bytes and a reading, without the payload's unit tree.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "gpmf/records.hpp"
#include "gpmf/streams.hpp"
#include "gpmf/timeline.hpp"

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
  StreamTimes times;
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
// Records [begin, begin + out.size()) of a reading go to `out`, timed by its StreamTimes.

// The accelerometer, gyroscope and gravity streams alike: three values over the first scale,
// which must be 16 bits wide.
StreamReading readThreeAxis(const Stream& s, const StreamTimes& times);
void threeAxisRecords(const StreamReading& r, size_t begin, std::span<AxisSample> out);
// Five values over five 32-bit scales; the stream's fix and precision in every record.
StreamReading readGPS5(const Stream& s, const StreamTimes& times);
void gps5Records(const StreamReading& r, size_t begin, std::span<GPS5Sample> out);
// Nine values over nine 32-bit scales. Without a base time, records are timed by their own
// GPS date and time (gps9Time).
StreamReading readGPS9(const Stream& s, const StreamTimes& times);
void gps9Records(const StreamReading& r, size_t begin, std::span<GPS9Sample> out);

// The first k raw values of element i, each read by its letter at its offset (a value whose
// bytes are not all there reads as 0): the general read that the straight reads of plain
// elements are checked against.
void rawValues(const StreamReading& r, size_t i, size_t k, double* raw);

// Whether every element of a three-axis reading starts with its three values as signed 16-bit
// numbers, all within the bytes: they can then be read straight from the bytes (the raw number
// of value j of element i at i × stride + 2j).
bool plainThreeAxis(const StreamReading& r);

// The screen of values JSON cannot hold (NaN or an infinity), which a zero scale or a
// floating-point value gives. Whether a reading's values can give one: otherwise none of its
// records has such a value.
bool atRisk(const StreamReading& r);

// The name ("NaN", "+Inf" or "-Inf") of the first value of `records` that JSON cannot hold, in
// record and member order; none when every value can be written.
template <class R>
std::optional<std::string_view> firstNonFiniteName(const RecordList<R>& records) {
  std::optional<std::string_view> bad;
  auto check = [&](double v) {
    if (!bad && !std::isfinite(v)) bad = std::isnan(v) ? "NaN" : v > 0 ? "+Inf" : "-Inf";
  };
  for (const R& r : records) {
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                if constexpr (std::is_same_v<std::decay_t<decltype(r.*(f.member))>, double>) {
                  check(r.*(f.member));
                }
              }(),
              ...);
        },
        Fields<R>::list);
    if (bad) break;
  }
  return bad;
}

}  // namespace tw
