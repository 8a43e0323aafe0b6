// The whole run on a file image, without the disk: the samples of the GPMF track (or of the
// media data), the sample loop, then the JSON and GPX texts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/acquire.hpp"
#include "app/loop_reporter.hpp"
#include "app/sample_loop.hpp"
#include "check.hpp"
#include "gpmf/stream_kinds.hpp"
#include "gpmf/streams.hpp"
#include "gpmf/unit_reader.hpp"
#include "support/memory_file.hpp"
#include "support/texts.hpp"

namespace {

using namespace tw;

bool endsWith(const std::string& s, std::string_view end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// Clips this small reach every rule of the reader and the decoders; larger ones only cost time.
constexpr size_t kMaxInput = 64 * 1024;
// Past this many records the texts, which take most of the time, are not built.
constexpr size_t kMaxRecords = 1 << 11;
// More elements than a camera writes in a quarter of a minute, in all streams together.
constexpr size_t kMaxElements = 1 << 13;

// The elements the decoders would turn into records. Element counts alone can ask for 65535
// records per stream, whatever the bytes, and making them takes most of the time while every
// element goes through the same code.
size_t elements(const SampleList& samples) {
  size_t n = 0;
  for (const Mp4Sample sample : samples) {
    Result<UnitList> read = parseGPMFRecursive(sample.Data);
    if (!read.ok()) continue;
    for (const Stream& s : findAndParseStreams(read.value().units)) n += s.Samples->ElementCount;
  }
  return n;
}

size_t records(const RecordSource& t) {
  size_t n = 0;
  forEachKind([&](const auto&, auto k) { n += t.count(k); });
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return -1;  // not kept in the corpus
  MemoryFile in({data, size});
  Result<AcquiredSamples> acquired = acquireSamples(in, nullptr);
  if (!acquired.ok()) return 0;

  const AcquiredSamples& track = acquired.value();
  if (elements(track.samples) > kMaxElements) return -1;  // not decoded, not kept
  SilentReporter silent;  // not a warning for each of millions of inputs
  const TrackReadings total = runSampleLoop(track.samples, track.timescale, silent);
  // Texts only for inputs that decode something. The loop has dropped every list with a value
  // JSON cannot hold, so the text never meets one (a ContractViolation would end the run).
  if (records(total) == 0 || records(total) > kMaxRecords) return 0;
  const std::string json = buildJsonText(total);
  FUZZ_CHECK(json == "{}" || (json.starts_with("{\n  \"") && endsWith(json, "\n}")));
  if (std::string gpx = buildGpxText(total); !gpx.empty()) {
    FUZZ_CHECK(gpx.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"));
    FUZZ_CHECK(endsWith(gpx, "</gpx>\n"));
  }
  return 0;
}
