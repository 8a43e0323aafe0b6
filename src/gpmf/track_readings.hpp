// The store of a track's readings, from which both writers take its records.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>

#include "gpmf/decoders.hpp"
#include "gpmf/record_source.hpp"
#include "gpmf/records.hpp"
#include "gpmf/stream_kinds.hpp"
#include "platform/large_memory.hpp"
#include "platform/utc_time.hpp"

namespace tw {

// For each kind, the reading of every payload that gives records of it, in track order; the
// records are made again from the sample bytes whenever a writer asks for them. The samples must
// outlive the store.
class TrackReadings final : public RecordSource {
 public:
  // For a track of this many payloads (a guess, not a bound).
  explicit TrackReadings(size_t payloads = 0);

  // The first GPS base time of the track.
  std::optional<UtcTime> GpsBaseTime;

  size_t count(size_t kind) const override;
  size_t withFix(size_t kind) const override;
  // A run of each reading that holds records of the range.
  void runs(size_t begin, size_t end, AnyRunReader reader) const override;

  // Adds the next payload's reading of a kind, which has `withFix` records with a fix.
  void add(size_t kind, const StreamReading& r, size_t withFix);

 private:
  static constexpr size_t kFirstReadings = 4096;
  struct Kind {
    // Of the payloads that give records, in track order, and the index of each one's first
    // record. Room for the track's readings, up to an hour's, comes with the first: growing a
    // list costs a copy and fresh pages each time.
    LargeVector<StreamReading> readings;
    LargeVector<size_t> starts;
    size_t records = 0;
    size_t withFix = 0;
  };
  std::array<Kind, kKinds> kinds_;
};

}  // namespace tw
