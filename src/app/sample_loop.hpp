// The sample loop: every sample of the track decoded on its timeline into the track's records,
// then the JSON file and the GPX file written from them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gpmf/records.hpp"
#include "mp4/mp4_extractor.hpp"
#include "platform/error.hpp"

namespace tw {

// The two files a run writes, next to the video.
struct OutputPaths {
  std::string json;
  std::string gpx;
};

// A sample's start on the track's timeline in milliseconds, from the durations of all the
// samples before it; 0 for a timescale of 0, which gives no timeline.
double payloadCts(uint64_t durationSum, uint32_t timescale);

// Decodes every sample on the track's timeline and gathers all records, timed on the camera's
// clock where the next payload tells where it went, with the first GPS base time. Payloads that
// fail, and lists dropped for values JSON cannot hold, are warnings on standard error; the first
// base time is announced on standard output.
Telemetry runSampleLoop(const std::vector<Mp4Sample>& samples, uint32_t timescale);

// Writes the JSON file, then the GPX file. A failure comes back with the context the user
// reads ("写入 JSON 文件失败: …"); after a failed JSON file no GPX file is written.
Error writeOutputFiles(const OutputPaths& paths, const Telemetry& total);

}  // namespace tw
