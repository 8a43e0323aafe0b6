// The sensor decoders: a stream's elements as records, each with its CTS and time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "gpmf/records.hpp"
#include "gpmf/streams.hpp"
#include "platform/utc_time.hpp"

namespace tw {

// Each decoder makes one record per element of the stream's sample unit, read by the layout the
// unit declares when it holds enough values, else by the decoder's own fixed layout; a stream
// whose scales do not fit the decoder gives none. Element i lies at CTS payloadCts + i × spacing.

// The accelerometer, gyroscope and gravity streams alike: three values over the first scale.
RecordList<AxisSample> parseThreeAxis(const Stream& s, double payloadCts, double spacing);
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

}  // namespace tw
