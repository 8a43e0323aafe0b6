// The times of a track: where each payload starts on the video's timeline, where its elements
// fall from there, and, between two GPS base times, on the camera's clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/utc_time.hpp"

namespace tw {

// A sample's start on the track's timeline in milliseconds, from the durations of all the
// samples before it; 0 for a timescale of 0, which gives no timeline.
double payloadCts(uint64_t durationSum, uint32_t timescale);

// Milliseconds from one element of a stream to the next: the payload's duration shared by its
// `count` elements; 0 when any of the three is 0.
double elementSpacing(uint32_t duration, uint32_t timescale, uint16_t count);

// Where the elements of one stream of a payload fall.
struct StreamTimes {
  double payloadCts = 0;
  double spacing = 0;
  // The step on the clock to the next payload's base time of the same kind (clockStep), or 0:
  // then elements keep their offsets on the video's timeline.
  int64_t clockStep = 0;
  std::optional<UtcTime> base;  // the stream's base time, at the payload's start
};

// The CTS of element i: payloadCts + i × spacing.
inline double elementCts(const StreamTimes& t, size_t i) {
  return double(i) * t.spacing + t.payloadCts;
}
// The time of element i of n: with a base time, on the clock step to the next payload's base
// time when there is one, else at its offset on the video's timeline; the zero time without a
// base time.
UtcTime elementTime(const StreamTimes& t, size_t i, size_t n);

// The step on the clock from a stream's base time to the base time of the same kind's stream in
// the next payload: B′ − B in nanoseconds when 0 < B′ − B ≤ one hour, else none (a clock jump,
// or a time that did not move on).
std::optional<int64_t> clockStep(UtcTime base, UtcTime next);
// Element i of the n of a stream on that clock: base + floor(i × step / n).
UtcTime clockTime(UtcTime base, size_t i, size_t n, int64_t step);
// Puts a stream's elements on the camera's clock once the next payload is known: `next` is the
// base time of the same kind's stream there, if it has one. Without either base time, or
// without a step between them (clockStep), they keep their offsets on the video's timeline.
void stepToNext(StreamTimes& times, const std::optional<UtcTime>& next);

// The time of a GPS9 fix from its own GPS date and time: 2000-01-01T00:00:00Z plus `days` and
// `seconds`, each rounded to whole nanoseconds. The zero time when `days` is 0 (no GPS date
// yet) or either count lies outside the signed 64-bit range.
UtcTime gps9Time(double days, double seconds);

}  // namespace tw
