// The GPMF decoding of one payload: the unit reader, stream collection and the sensor decoders.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "check.hpp"
#include "gpmf/payload.hpp"
#include "gpmf/stream_kinds.hpp"
#include "gpmf/streams.hpp"
#include "gpmf/unit_reader.hpp"
#include "platform/error.hpp"
#include "support/telemetry.hpp"

namespace {

using namespace tw;

bool isContainer(const GPMFUnit& u) {
  return u.Type == 0 || std::memcmp(u.Key.data(), "STRM", 4) == 0 ||
         std::memcmp(u.Key.data(), "DEVC", 4) == 0;
}

// Every unit views its own bytes of the payload; returns the addresses of all units, sorted.
std::vector<const GPMFUnit*> checkTree(const std::vector<GPMFUnit>& top,
                                       std::span<const uint8_t> payload) {
  std::vector<const GPMFUnit*> seen;
  std::vector<const std::vector<GPMFUnit>*> lists{&top};
  while (!lists.empty()) {
    const std::vector<GPMFUnit>* list = lists.back();
    lists.pop_back();
    for (const GPMFUnit& u : *list) {
      seen.push_back(&u);
      FUZZ_CHECK(u.ElementSize <= 255);
      FUZZ_CHECK(u.Value.size() == size_t(u.ElementSize) * u.ElementCount);
      if (!u.Value.empty()) {
        FUZZ_CHECK(u.Value.data() >= payload.data());
        FUZZ_CHECK(u.Value.data() + u.Value.size() <= payload.data() + payload.size());
      }
      FUZZ_CHECK(isContainer(u) || u.Children.empty());
      lists.push_back(&u.Children);
    }
  }
  // Every unit takes at least its own 8 header bytes.
  FUZZ_CHECK(seen.size() <= payload.size() / 8);
  std::sort(seen.begin(), seen.end());
  return seen;
}

template <class List>
void checkTimes(const List& records) {
  for (const auto& r : records) FUZZ_CHECK(std::isfinite(r.CTS) && r.CTS >= 0);
}

// A camera's payload of one second is a few kilobytes (24 KB for the largest recording); larger
// inputs only cost time.
constexpr size_t kMaxInput = 32 * 1024;
// More elements than a camera writes in a second, in all streams together.
constexpr size_t kMaxElements = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return -1;  // not kept in the corpus
  std::span<const uint8_t> payload(data, size);
  Result<UnitList> read = parseGPMFRecursive(payload);
  size_t elements = 0;  // of the streams that the decoders turn into records
  if (read.ok()) {
    const UnitList& got = read.value();
    FUZZ_CHECK(got.end == errEOF() || got.end == errUnexpectedEOF());
    const std::vector<const GPMFUnit*> units = checkTree(got.units, payload);
    for (const Stream& s : findAndParseStreams(got.units)) {
      FUZZ_CHECK(s.Samples != nullptr && std::binary_search(units.begin(), units.end(), s.Samples));
      elements += s.Samples->ElementCount;
    }
  }
  // Element counts alone can ask for 65535 records per stream, whatever the bytes, and making
  // them takes most of the time while every element goes through the same code: such payloads
  // are read but not decoded, and not kept in the corpus.
  if (elements > kMaxElements) return -1;
  // Anything but the clean end fails the payload's decoding with the same text.
  const Error& end = read.ok() ? read.value().end : read.err();
  const bool whole = end == errEOF();

  // A plain timeline, then one without a timescale and extreme numbers.
  struct Timeline {
    uint32_t timescale, duration;
    double cts;
  } timelines[] = {{1000, 1001, 0}, {0, 0, 0}, {1, 0xFFFFFFFF, 1e300}};
  for (const Timeline& tl : timelines) {
    Result<Telemetry> t = ParseSamplePayload(payload, tl.timescale, tl.duration, tl.cts);
    if (!whole) {
      FUZZ_CHECK(t.err().message() == end.message());  // passed on unchanged
      break;
    }
    FUZZ_CHECK(t.ok());
    const Telemetry& v = t.value();
    if (tl.timescale == 1000) {
      forEachKind([&](const auto&, auto k) { checkTimes(listOf<k>(v)); });
    }
  }
  return 0;
}
