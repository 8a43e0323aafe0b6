// The whole run on a file image, without the disk: the samples of the GPMF track, each payload
// decoded on the track's timeline as the sample loop does it, then the JSON and GPX texts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "main.hpp"
#include "mp4_extractor.hpp"
#include "parser.hpp"
#include "platform/file.hpp"
#include "writer.hpp"

namespace {

using namespace tw;

// Each payload's element counts decide how many records it yields (up to 65535 per stream,
// whatever its bytes), so the output may be far larger than the input by design. Past this
// many records the texts are not built, to stay within the fuzzer's memory limit.
constexpr size_t kMaxRecords = 1 << 20;

size_t records(const Telemetry& t) {
  return t.Accl.size() + t.Gyro.size() + t.Grav.size() + t.Gps5.size() + t.Gps9.size();
}

template <class List>
void append(List& to, const List& from) {
  to.insert(to.end(), from.begin(), from.end());
}

bool endsWith(const std::string& s, std::string_view end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemoryFile in({data, size});
  ExtractResult extracted = extractGpmfSamples(in);
  if (extracted.err) return 0;

  Telemetry total;
  uint64_t sum = 0;
  for (const Mp4Sample& sample : extracted.samples) {
    double cts = payloadCts(sum, extracted.timescale);
    Result<Telemetry> r =
        ParseSamplePayload(sample.Data, extracted.timescale, sample.Duration, cts);
    sum += sample.Duration;
    if (r.err) continue;
    if (!total.GpsBaseTime) {
      total.GpsBaseTime = r.value.GpsBaseTime;
      total.GpsBaseCTS = r.value.GpsBaseCTS;
    }
    if (records(total) + records(r.value) > kMaxRecords) return 0;
    append(total.Accl, r.value.Accl);
    append(total.Gyro, r.value.Gyro);
    append(total.Grav, r.value.Grav);
    append(total.Gps5, r.value.Gps5);
    append(total.Gps9, r.value.Gps9);
  }

  Result<std::string> json = buildJsonText(total);
  if (json.err) {
    FUZZ_CHECK(json.err.message().starts_with("json: unsupported value: "));
    return 0;
  }
  FUZZ_CHECK(json.value == "{}" ||
             (json.value.starts_with("{\n  \"") && endsWith(json.value, "\n}")));
  if (!total.Gps5.empty() || !total.Gps9.empty()) {
    std::string gpx = buildGpxText(total);
    FUZZ_CHECK(gpx.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"));
    FUZZ_CHECK(endsWith(gpx, "</gpx>\n"));
  }
  return 0;
}
