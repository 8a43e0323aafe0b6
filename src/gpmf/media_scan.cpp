#include "gpmf/media_scan.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gpmf/unit_reader.hpp"
#include "platform/byte_reader.hpp"
#include "platform/large_memory.hpp"

namespace tw {
namespace {

constexpr size_t kHeader = 8;
// The largest unit with its padding: 255 × 65535 value bytes.
constexpr size_t kLargestUnit = kHeader + 255 * 65535 + 3;
// The smallest payload: a DEVC holding an empty STRM.
constexpr size_t kSmallestPayload = 2 * kHeader;
// The media data is read in blocks of this much; a unit that runs past a block is read again
// from its start, so the buffer holds a block and the largest unit.
constexpr size_t kBlock = size_t(8) << 20;

// The bytes of the region that were read last, read again from a place when more are wanted.
// A region no larger than that is read whole, once, into the block of the samples: its
// payloads are then taken where they lie, not copied.
class Window {
 public:
  Window(ReadSeeker& input, ByteRange region, SampleList& samples)
      : input_(input), begin_(region.begin), end_(region.end), samples_(samples) {
    const uint64_t size = region.end - region.begin;
    if (size <= kBlock + kLargestUnit) {
      inBlock_ = samples.addBytes(size);
      capacity_ = size_t(size);
    } else {
      // What is kept can be no more than the region, in payloads no smaller than the smallest.
      samples.reserveAddressSpace(size / kSmallestPayload, size);
      own_ = std::make_unique<LargeBuffer>(kBlock + kLargestUnit);
      capacity_ = own_->capacity();
    }
  }

  // The bytes from `pos` on that are held, at least min(`least`, bytes left in the region) of
  // them: read from `pos` (a buffer full, or to the region's end) when fewer are held. `least`
  // is at most kLargestUnit. Valid until the next call.
  Result<std::span<const uint8_t>> from(uint64_t pos, size_t least) {
    const size_t want = size_t(std::min<uint64_t>(least, end_ - pos));
    if (pos < start_ || pos - start_ > held_ || held_ - (pos - start_) < want) {
      // The whole region, when it lies in the block; else a buffer full from `pos`.
      const uint64_t from = own_ ? pos : begin_;
      const size_t n = size_t(std::min<uint64_t>(capacity_, end_ - from));
      if (Error err = input_.seekTo(from).err()) return err;
      if (Error err = input_.readExact({data(), n})) return err;
      start_ = from;
      held_ = n;
    }
    return std::span<const uint8_t>(data() + (pos - start_), held_ - (pos - start_));
  }

  uint64_t end() const { return end_; }

  // Keeps the found unit `bytes` at `pos`: a new sample, or the last one's continuation.
  void keep(uint64_t pos, std::span<const uint8_t> bytes, bool newSample) {
    const uint32_t n = uint32_t(bytes.size());
    uint64_t at = inBlock_ + (pos - begin_);
    if (own_) {
      at = samples_.addBytes(n);
      std::memcpy(samples_.bytesAt(at), bytes.data(), n);
    }
    if (newSample) {
      samples_.addAt(at, n, kFoundDuration);
    } else {
      samples_.lengthenLast(n);
    }
  }

 private:
  uint8_t* data() {
    return own_ ? reinterpret_cast<uint8_t*>(own_->data()) : samples_.bytesAt(inBlock_);
  }
  ReadSeeker& input_;
  uint64_t begin_, end_;
  SampleList& samples_;
  // The region in the samples' block (at inBlock_), or a buffer of its own.
  uint64_t inBlock_ = 0;
  std::unique_ptr<LargeBuffer> own_;
  size_t capacity_ = 0;
  uint64_t start_ = 0;
  size_t held_ = 0;
};

// Where the key "DEVC" with the type 0 (nested) starts in `bytes`, each place having a whole
// header; npos if nowhere.
size_t findDevc(std::span<const uint8_t> bytes) {
  if (bytes.size() < kHeader) return std::string_view::npos;
  const uint8_t* first = bytes.data();
  const uint8_t* stop = first + (bytes.size() - kHeader + 1);  // past the last place
  for (const uint8_t* p = first; p < stop; ++p) {
    p = static_cast<const uint8_t*>(std::memchr(p, 'D', size_t(stop - p)));
    if (p == nullptr) break;
    if (std::memcmp(p + 1, "EVC\0", 4) == 0) return size_t(p - first);
  }
  return std::string_view::npos;
}

// Whether a tree of units holds a "STRM" anywhere (walked without recursion: a tree may nest
// as deep as its bytes allow).
bool holdsStream(const std::vector<GPMFUnit>& units) {
  std::vector<const std::vector<GPMFUnit>*> open{&units};
  while (!open.empty()) {
    const std::vector<GPMFUnit>* list = open.back();
    open.pop_back();
    for (const GPMFUnit& u : *list) {
      if (keyIs(u, "STRM")) return true;
      if (!u.Children.empty()) open.push_back(&u.Children);
    }
  }
  return false;
}

// A payload's "DEVC" unit as found: its bytes with their padding (cut at the region's end),
// and its device, the value of its "DVID" (empty without one).
struct Devc {
  std::span<const uint8_t> bytes;
  std::string device;
};

// The "DEVC" that starts at `pos`, if one does: header, a value of some bytes within the
// region, read by the unit reader to the clean end, holding a "STRM".
Result<std::optional<Devc>> devcAt(Window& w, uint64_t pos) {
  if (w.end() - pos < kHeader) return std::optional<Devc>();
  Result<std::span<const uint8_t>> header = w.from(pos, kHeader);
  if (!header.ok()) return header.err();
  const uint8_t* h = header.value().data();
  if (std::memcmp(h, "DEVC", 4) != 0 || h[4] != 0) return std::optional<Devc>();
  const size_t length = size_t(h[5]) * loadU16BE(h + 6);
  if (length == 0 || w.end() - pos - kHeader < length) return std::optional<Devc>();
  const size_t padded = kHeader + length + (4 - length % 4) % 4;
  Result<std::span<const uint8_t>> held = w.from(pos, padded);
  if (!held.ok()) return held.err();
  const std::span<const uint8_t> bytes =
      held.value().first(std::min<uint64_t>(padded, w.end() - pos));

  ByteReader reader(bytes.subspan(kHeader, length));
  Result<UnitList> units = parseGPMFRecursive(reader);
  if (!units.ok() || units.value().end != errEOF() || !holdsStream(units.value().units)) {
    return std::optional<Devc>();
  }
  Devc found{bytes, {}};
  for (const GPMFUnit& u : units.value().units) {
    if (keyIs(u, "DVID")) {
      found.device.assign(u.Value.begin(), u.Value.end());
      break;
    }
  }
  return std::optional<Devc>(std::move(found));
}

}  // namespace

Result<GpmfTrack> findPayloadsInMediaData(ReadSeeker& input, ByteRange region,
                                          const ScanProgress& progress) {
  GpmfTrack track;
  track.timescale = kFoundTimescale;
  track.recovered = true;
  Window w(input, region, track.samples);
  const uint64_t total = region.end - region.begin;
  uint64_t pos = region.begin;
  if (progress) progress(0, total);
  for (uint64_t reported = 0; region.end - pos >= kHeader;) {
    if (progress && pos - region.begin - reported >= kBlock) {
      reported = pos - region.begin;
      progress(reported, total);
    }
    Result<std::span<const uint8_t>> held = w.from(pos, kHeader);
    if (!held.ok()) return held.err();
    const size_t at = findDevc(held.value());
    if (at == std::string_view::npos) {
      pos += held.value().size() - kHeader + 1;
      continue;
    }
    pos += at;
    Result<std::optional<Devc>> first = devcAt(w, pos);
    if (!first.ok()) return first.err();
    if (!first.value()) {
      pos++;
      continue;
    }
    // A payload: its first unit, then those of other devices right behind it (a sample's size
    // is counted in 32 bits, so a crafted run of devices is cut into several).
    std::set<std::string> devices{first.value()->device};
    w.keep(pos, first.value()->bytes, true);
    uint64_t size = first.value()->bytes.size();
    pos += size;
    for (;;) {
      Result<std::optional<Devc>> next = devcAt(w, pos);
      if (!next.ok()) return next.err();
      if (!next.value() || devices.contains(next.value()->device) ||
          next.value()->bytes.size() > UINT32_MAX - size) {
        break;
      }
      devices.insert(next.value()->device);
      w.keep(pos, next.value()->bytes, false);
      size += next.value()->bytes.size();
      pos += next.value()->bytes.size();
    }
    // pos may lie past the region when the last unit's padding was cut off.
    if (pos > region.end) pos = region.end;
  }
  if (progress) progress(total, total);
  if (track.samples.empty()) {
    return Error::make("文件不完整（找不到完整的 moov box），媒体数据中也没有找到 GPMF 数据");
  }
  return track;
}

Result<GpmfTrack> findGpmfSamples(ReadSeeker& input, const ScanProgress& progress) {
  Result<GpmfTrack> track = extractGpmfSamples(input);
  if (!track.ok() || !track.value().unindexed) return track;
  return findPayloadsInMediaData(input, *track.value().unindexed, progress);
}

}  // namespace tw
