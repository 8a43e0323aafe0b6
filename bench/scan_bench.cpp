// Times the search of a file's media data for its payloads, as a run does for a recording
// whose index is missing or cut off: scan_bench FILE [RUNS]. Prints one JSON object: the bytes
// searched, the payloads and their bytes, the median seconds of the runs, and the peak
// resident set of the process in kilobytes.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "gpmf/media_scan.hpp"
#include "mp4/mp4_extractor.hpp"
#include "platform/file.hpp"

// The process's own peak resident set: VmHWM belongs to its memory alone, while getrusage's
// maximum also counts what the process it was forked from held before the exec.
long peakResidentKb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: scan_bench FILE [RUNS]\n", stderr);
    return 2;
  }
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  tw::Result<std::unique_ptr<tw::InputFile>> in = tw::InputFile::open(argv[1]);
  if (!in.ok()) {
    std::fprintf(stderr, "%s\n", in.err().message().c_str());
    return 1;
  }
  tw::Result<tw::TrackSource> layout = tw::extractGpmfSamples(*in.value());
  const tw::UnindexedMedia* media =
      layout.ok() ? std::get_if<tw::UnindexedMedia>(&layout.value()) : nullptr;
  if (media == nullptr) {
    std::fputs("scan_bench: the file has an index, or no media data\n", stderr);
    return 1;
  }
  const tw::ByteRange region = media->region;
  std::vector<double> seconds;
  size_t samples = 0;
  uint64_t bytes = 0;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    tw::Result<tw::SampleList> found = tw::findPayloadsInMediaData(*in.value(), region, nullptr);
    seconds.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!found.ok()) {
      std::fprintf(stderr, "%s\n", found.err().message().c_str());
      return 1;
    }
    samples = found.value().size();
    bytes = 0;
    for (const tw::Mp4Sample s : found.value()) bytes += s.Data.size();
  }
  std::sort(seconds.begin(), seconds.end());
  const long peakKb = peakResidentKb();
  std::printf(
      "{\"region\": %llu, \"samples\": %zu, \"sample_bytes\": %llu, \"seconds\": %.6f, "
      "\"peak_kb\": %ld}\n",
      static_cast<unsigned long long>(region.end - region.begin), samples,
      static_cast<unsigned long long>(bytes), seconds[seconds.size() / 2], peakKb);
  return 0;
}
