#include "gpmf/media_scan.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "gpmf/payload_check.hpp"
#include "gpmf/unit_cursor.hpp"
#include "mp4/region_reader.hpp"

namespace tw {
namespace {

// The smallest payload: a DEVC holding an empty STRM. No payload starts in fewer bytes.
constexpr size_t kSmallestPayload = 2 * kUnitHeaderSize;
// How far the search comes between two reports of its progress.
constexpr uint64_t kProgressStep = uint64_t(8) << 20;

// A payload's "DEVC" unit as found: its bytes with their padding (cut at the region's end),
// and its device, the value of its "DVID" (empty without one).
struct Devc {
  std::span<const uint8_t> bytes;
  std::string device;
};

// The "DEVC" that starts at `pos`, if one does: header, a value of some bytes within the
// region that reads as the unit reader reads it, to the clean end, holding a "STRM".
Result<std::optional<Devc>> devcAt(RegionReader& w, PayloadCheck& check, uint64_t pos) {
  if (w.end() - pos < kSmallestPayload) return std::optional<Devc>();
  Result<std::span<const uint8_t>> header = w.from(pos, kUnitHeaderSize);
  if (!header.ok()) return header.err();
  const UnitHeader h(header.value().data());
  if (!couldBePayload(h)) return std::optional<Devc>();
  const size_t length = h.valueSize();
  if (!unitFits(pos, length, w.end())) return std::optional<Devc>();
  const size_t padded = paddedUnitSize(length);
  Result<std::span<const uint8_t>> held = w.from(pos, padded);
  if (!held.ok()) return held.err();
  const std::span<const uint8_t> bytes =
      held.value().first(size_t(std::min<uint64_t>(padded, w.end() - pos)));
  const std::span<const uint8_t> unit = bytes.first(kUnitHeaderSize + length);
  if (!check.isPayload(pos, unit)) return std::optional<Devc>();
  // Its device: the first DVID among its units, which all read whole.
  Devc found{bytes, {}};
  for (UnitCursor c = UnitCursor(unit).enter(); c.state() == ListState::kUnit; c.next()) {
    if (c.header().keyIs("DVID")) {
      found.device.assign(c.value().begin(), c.value().end());
      break;
    }
  }
  return std::optional<Devc>(std::move(found));
}

}  // namespace

Result<SampleList> findPayloadsInMediaData(ReadSeeker& input, ByteRange region,
                                           const ScanProgress& progress, ScanCounts* counts) {
  SampleList samples;
  RegionReader w(input, region, samples, kLargestPaddedUnit, kSmallestPayload);
  PayloadCheck check;
  uint64_t looks = 0;
  const uint64_t total = region.end - region.begin;
  uint64_t pos = region.begin;
  if (progress) progress(0, total);
  for (uint64_t reported = 0; region.end - pos >= kSmallestPayload;) {
    if (progress && pos - region.begin - reported >= kProgressStep) {
      reported = pos - region.begin;
      progress(reported, total);
    }
    Result<std::span<const uint8_t>> held = w.from(pos, kUnitHeaderSize);
    if (!held.ok()) return held.err();
    // Units known to be no payload are passed over without a look.
    const size_t at = check.nextPlace(pos, held.value());
    if (at == std::string_view::npos) {
      pos += held.value().size() - kUnitHeaderSize + 1;
      continue;
    }
    pos += at;
    looks++;
    Result<std::optional<Devc>> first = devcAt(w, check, pos);
    if (!first.ok()) return first.err();
    if (!first.value()) {
      pos++;
      continue;
    }
    // A payload: its first unit, then those of other devices right behind it (a sample's size
    // is counted in 32 bits, so a crafted run of devices is cut into several).
    std::set<std::string> devices{first.value()->device};
    w.keepSample(pos, first.value()->bytes, kFoundDuration);
    uint64_t size = first.value()->bytes.size();
    pos += size;
    for (;;) {
      looks++;
      Result<std::optional<Devc>> next = devcAt(w, check, pos);
      if (!next.ok()) return next.err();
      if (!next.value() || devices.contains(next.value()->device) ||
          next.value()->bytes.size() > UINT32_MAX - size) {
        break;
      }
      devices.insert(next.value()->device);
      w.keepMore(pos, next.value()->bytes);
      size += next.value()->bytes.size();
      pos += next.value()->bytes.size();
    }
    // pos may lie past the region when the last unit's padding was cut off.
    if (pos > region.end) pos = region.end;
  }
  if (progress) progress(total, total);
  if (counts) {
    counts->plainHeaders += check.plainHeaders();
    counts->keptHeaders += check.keptHeaders();
    counts->pathSteps += check.pathSteps();
    counts->mostKnownUnits = std::max<uint64_t>(counts->mostKnownUnits, check.mostKnownUnits());
    counts->looks += looks;
  }
  if (samples.empty()) {
    return Error::make("文件不完整（找不到完整的 moov box），媒体数据中也没有找到 GPMF 数据");
  }
  return samples;
}

}  // namespace tw
