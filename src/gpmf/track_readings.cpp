#include "gpmf/track_readings.hpp"

#include <algorithm>
#include <type_traits>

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

void TrackReadings::runs(size_t kind, size_t begin, size_t end,
                         const std::function<void(const ReadingRun&)>& fn) const {
  const Kind& k = kinds_[kind];
  if (begin > end || end > k.records) contractViolated("records beyond the track's");
  if (begin == end) return;
  // The reading that holds record `begin`, then on from reading to reading.
  size_t at = size_t(std::upper_bound(k.starts.begin(), k.starts.end(), begin) - k.starts.begin());
  size_t element = begin - k.starts[--at];
  for (size_t record = begin; record < end; ++at, element = 0) {
    const StreamReading& r = k.readings[at];
    const size_t n = std::min(end - record, r.records() - element);
    fn(ReadingRun{&r, element, element + n, record});
    record += n;
  }
}

void TrackReadings::fillRecords(size_t kind, size_t begin, void* out, size_t n) const {
  withKind(kind, [&](const auto& row) {
    using R = typename std::decay_t<decltype(row)>::Record;
    std::span<R> records(static_cast<R*>(out), n);
    runs(kind, begin, begin + n, [&](const ReadingRun& run) {
      row.records(*run.reading, run.first, records.first(run.end - run.first));
      records = records.subspan(run.end - run.first);
    });
  });
}

}  // namespace tw
