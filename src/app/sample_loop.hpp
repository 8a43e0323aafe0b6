// The sample loop: every sample of the track read on its timeline, then the JSON file and the
// GPX file written from what it found.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "gpmf/decoders.hpp"
#include "gpmf/records.hpp"
#include "mp4/mp4_extractor.hpp"
#include "output/record_source.hpp"
#include "platform/error.hpp"
#include "platform/large_memory.hpp"
#include "platform/utc_time.hpp"

namespace tw {

// The two files a run writes, next to the video.
struct OutputPaths {
  std::string json;
  std::string gpx;
};

// A sample's start on the track's timeline in milliseconds, from the durations of all the
// samples before it; 0 for a timescale of 0, which gives no timeline.
double payloadCts(uint64_t durationSum, uint32_t timescale);

// The track's records, made again from the sample bytes whenever a writer asks for them: what
// the run keeps of a payload is, for each kind, the reading of its stream (gpmf/decoders.hpp),
// timed on the camera's clock where the next payload tells where it went. The samples must
// outlive it.
class TrackRecords final : public RecordSource {
 public:
  // For a track of this many payloads (a guess, not a bound).
  explicit TrackRecords(size_t payloads = 0);

  // The first GPS base time of the track.
  std::optional<UtcTime> GpsBaseTime;

  size_t count(size_t kind) const override;
  size_t points(size_t kind) const override;
  void fill(size_t kind, size_t begin, std::span<AxisSample> out) const override;
  void fill(size_t kind, size_t begin, std::span<GPS5Sample> out) const override;
  void fill(size_t kind, size_t begin, std::span<GPS9Sample> out) const override;
  bool readingRuns(size_t kind, size_t begin, size_t end,
                   const std::function<void(const ReadingRun&)>& fn) const override;

  // Adds the next payload's reading of a kind, which has `points` records with a fix.
  void add(size_t kind, const StreamReading& r, size_t points);

 private:
  template <class R>
  void fillRecords(size_t kind, size_t begin, std::span<R> out) const;

  static constexpr size_t kFirstReadings = 4096;
  struct Kind {
    // Of the payloads that give records, in track order, and the index of each one's first
    // record. Room for the track's readings, up to an hour's, comes with the first: growing a
    // list costs a copy and fresh pages each time.
    LargeVector<StreamReading> readings;
    LargeVector<size_t> starts;
    size_t records = 0;
    size_t points = 0;
  };
  std::array<Kind, kKinds> kinds_;
};

// Decodes every sample on the track's timeline. Payloads that fail, and lists dropped for
// values JSON cannot hold, are warnings on standard error; the first base time is announced on
// standard output.
TrackRecords runSampleLoop(const SampleList& samples, uint32_t timescale);

// Writes the JSON file, then the GPX file. A failure comes back with the context the user
// reads ("写入 JSON 文件失败: …"); after a failed JSON file no GPX file is written.
Error writeOutputFiles(const OutputPaths& paths, const TrackRecords& track);

}  // namespace tw
