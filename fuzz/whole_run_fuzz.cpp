// The whole run on a file image, without the disk: the samples of the GPMF track, the sample
// loop, then the JSON and GPX texts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "main.hpp"
#include "mp4_extractor.hpp"
#include "platform/console.hpp"
#include "platform/file.hpp"
#include "writer.hpp"

namespace {

using namespace tw;

bool endsWith(const std::string& s, std::string_view end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setMessagesOff(true);  // the loop's warnings for millions of inputs
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemoryFile in({data, size});
  Result<GpmfTrack> extracted = extractGpmfSamples(in);
  if (!extracted.ok()) return 0;

  const GpmfTrack& track = extracted.value();
  const Telemetry total = runSampleLoop(track.samples, track.timescale);
  Result<std::string> json = buildJsonText(total);
  if (!json.ok()) {
    FUZZ_CHECK(json.err().message().starts_with("json: unsupported value: "));
    return 0;
  }
  FUZZ_CHECK(json.value() == "{}" ||
             (json.value().starts_with("{\n  \"") && endsWith(json.value(), "\n}")));
  if (!total.Gps5.empty() || !total.Gps9.empty()) {
    std::string gpx = buildGpxText(total);
    FUZZ_CHECK(gpx.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"));
    FUZZ_CHECK(endsWith(gpx, "</gpx>\n"));
  }
  return 0;
}
