/*
 * Keeps each kind's readings beside the index of their first records, so that a binary search
 * finds where a range begins and runs can hand it on reading by reading. Readings must be added in
 * track order.
 */
#include "gpmf/track_readings.hpp"

#include <algorithm>
#include <variant>

#include "platform/error.hpp"

namespace tw {

TrackReadings::TrackReadings(size_t payloads) {
  const size_t first = std::min(payloads, kFirstReadings);
  for (Kind& k : kinds_) {
    k.readings = LargeVector<StreamReading>(first);
    k.starts = LargeVector<size_t>(first);
  }
}

size_t TrackReadings::count(size_t kind) const {
  return kinds_[kind].records;
}

size_t TrackReadings::withFix(size_t kind) const {
  return kinds_[kind].withFix;
}

void TrackReadings::add(size_t kind, const StreamReading& r, size_t withFix) {
  Kind& k = kinds_[kind];
  k.readings.push_back(r);
  k.starts.push_back(k.records);
  k.records += r.records();
  k.withFix += withFix;
}

void TrackReadings::runs(size_t begin, size_t end, AnyRunReader reader) const {
  const Kind& k = kinds_[reader.index()];
  if (begin > end || end > k.records) contractViolated("records beyond the track's");
  // Beyond this line the kind has a reading and its first start is 0, so the `--at` below cannot
  // wrap.
  if (begin == end) return;
  // The reading that holds record `begin`, then on from reading to reading.
  size_t at = size_t(std::upper_bound(k.starts.begin(), k.starts.end(), begin) - k.starts.begin());
  // With starts 0, 10, 25 and 30 records, the range 12 to 27 gives elements 2 to 15 of reading 1,
  // then 0 to 2 of reading 2, ends excluded.
  size_t element = begin - k.starts[--at];
  std::visit(
      [&](auto* to) {
        for (size_t record = begin; record < end; ++at, element = 0) {
          const StreamReading& r = k.readings[at];
          const size_t n = std::min(end - record, r.records() - element);
          to->reading(ReadingRun{r, element, element + n});
          record += n;
        }
      },
      reader);
}

}  // namespace tw
