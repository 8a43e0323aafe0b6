#include "gpmf/media_scan.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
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
class RegionReader {
 public:
  RegionReader(ReadSeeker& input, ByteRange region, SampleList& samples)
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
      samples_.addSample(at, n, kFoundDuration);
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
// header, passing over those that `pass` (given the place) says need no look; npos if nowhere.
template <class Pass>
size_t findDevc(std::span<const uint8_t> bytes, Pass pass) {
  if (bytes.size() < kHeader) return std::string_view::npos;
  const uint8_t* first = bytes.data();
  const uint8_t* stop = first + (bytes.size() - kHeader + 1);  // past the last place
  for (const uint8_t* p = first; p < stop;) {
    if (*p != 'D') {
      p = static_cast<const uint8_t*>(std::memchr(p, 'D', size_t(stop - p)));
      if (p == nullptr) break;
    }
    if (p[1] != 'E' || p[2] != 'V' || p[3] != 'C' || p[4] != 0) {
      ++p;
      continue;
    }
    if (!pass(size_t(p - first))) return size_t(p - first);
    // Passed over: the next can start 5 bytes on at the earliest, and in nested units it
    // starts 8 bytes on, so the places up to there are looked at here.
    const uint8_t* near = std::min(p + 9, stop);
    p += 5;
    while (p < near && *p != 'D') ++p;
  }
  return std::string_view::npos;
}

// Whether the unit at `header` has the key `key` (four bytes), in one comparison.
bool keyIs(const uint8_t* header, const char* key) {
  uint32_t a, b;
  std::memcpy(&a, header, 4);
  std::memcpy(&b, key, 4);
  return a == b;
}

uint32_t valueLength(const uint8_t* header) {
  return uint32_t(header[5]) * loadU16BE(header + 6);
}

// Where the unit at `pos` with a value of `length` bytes ends with its padding.
uint64_t paddedEnd(uint64_t pos, uint32_t length) {
  return pos + kHeader + length + (4 - length % 4) % 4;
}

bool holdsUnits(const uint8_t* header) {
  return tw::holdsUnits(reinterpret_cast<const char*>(header), header[4]);
}

// A DEVC unit whose tree could be a payload, as one nested in a tree can be on its own: type 0,
// a value above 0 bytes.
bool couldBePayload(const uint8_t* header) {
  return keyIs(header, "DEVC") && header[4] == 0 && valueLength(header) > 0;
}

// What a tree read without memory of others gave a DEVC unit in it that could be a payload,
// `at` from where the tree starts: read whole holding a STRM, a payload (kPayload); read whole
// without one, or open where the tree's read failed, none (its own read fails the same way).
// While it is open, `streams` counts the STRM units read before it.
struct Verdict {
  uint32_t at, streams;
};
constexpr uint32_t kPayload = UINT32_MAX;

// Reads the tree of a unit as the unit reader does, without building it: to the clean end, or
// to its first fault (a key, header or value cut short by the end of the units around it).
class PlainWalk {
 public:
  // Whether `unit` (its header and value) reads whole and holds a STRM; `reach`: how far its
  // bytes were read. `verdicts` is filled with those of the DEVC units it read into, in order.
  bool read(std::span<const uint8_t> unit, size_t& reach, std::vector<Verdict>& verdicts) {
    open_.clear();
    openDevc_.clear();
    verdicts.clear();
    // Room for as many units as the tree can nest, so that a deep one is not copied as it grows.
    const size_t deepest = unit.size() / kHeader;
    open_.reserve(deepest);
    openDevc_.reserve(deepest);
    verdicts.reserve(deepest);
    const uint8_t* bytes = unit.data();
    // The list being read, [at, end); open_ holds where the units around it start.
    size_t at = kHeader, end = unit.size();
    uint32_t streams = 0;
    for (;;) {
      if (at == end) {
        if (open_.empty()) {
          reach = end;
          return streams > 0;
        }
        const uint32_t done = open_.back();
        open_.pop_back();
        const uint8_t* h = bytes + done;
        if (couldBePayload(h)) {
          Verdict& v = verdicts[openDevc_.back()];
          openDevc_.pop_back();
          v.streams = streams > v.streams ? kPayload : 0;
        }
        end = open_.empty() ? unit.size()
                            : open_.back() + kHeader + valueLength(bytes + open_.back());
        at = std::min<size_t>(paddedEnd(done, valueLength(h)), end);
        continue;
      }
      if (end - at < kHeader) break;
      const uint8_t* h = bytes + at;
      headers++;
      const size_t length = valueLength(h);
      if (length > end - at - kHeader) break;
      if (!holdsUnits(h)) {
        at = std::min<size_t>(paddedEnd(at, uint32_t(length)), end);
        continue;
      }
      if (couldBePayload(h)) {
        openDevc_.push_back(uint32_t(verdicts.size()));
        verdicts.push_back({uint32_t(at), streams});
      }
      if (keyIs(h, "STRM")) streams++;
      open_.push_back(uint32_t(at));
      at += kHeader;
      end = at + length;
    }
    reach = std::min(at + kHeader, unit.size());
    return false;
  }

  uint64_t headers = 0;  // read in all

 private:
  // Where the units whose values are being read start; the verdicts of those that could be
  // payloads.
  std::vector<uint32_t> open_, openDevc_;
};

// The units that reads of trees have met, by where they start, each with what its tree gave:
// read whole or not (faulty), and whether it is or holds a STRM. A unit's tree depends only on
// where it starts, as long as the unit lies within the list around it, so no tree is read
// twice. A unit is linked to the one after it in its list (where its padding ends) when a read
// steps from one to the other: the links make paths, held in splay trees as a link-cut forest,
// so that a read of a list that other lists share jumps along it to where its own list ends in
// O(log n) amortised steps instead of stepping unit by unit, and learns there whether a unit
// before that end holds a STRM. No read steps past a faulty unit, so one ends its path.
class KnownUnits {
 public:
  // The unit known to start at `pos`; 0 if none.
  uint32_t find(uint64_t pos) const {
    if (slots_.empty()) return 0;
    for (size_t i = slotOf(uint32_t(pos));; i = (i + 1) & (slots_.size() - 1)) {
      const Slot s = slots_[i];
      if (s.unit == 0 || (s.tag == uint32_t(pos) && nodes_[s.unit].pos == pos)) return s.unit;
    }
  }

  bool payload(uint32_t unit) const { return !nodes_[unit].faulty && nodes_[unit].stream; }

  // Reads the tree of the unit `unit` (its header and value) at `pos` that holds units.
  uint32_t read(uint64_t pos, std::span<const uint8_t> unit) {
    auto header = [&](uint64_t at) { return unit.data() + (at - pos); };
    auto open = [&](uint64_t at) {
      const uint8_t* h = header(at);
      frames_.push_back(
          {at, at + kHeader, at + kHeader + valueLength(h), 0, keyIs(h, "STRM"), false});
    };
    frames_.clear();
    open(pos);
    for (;;) {
      Frame& f = frames_.back();
      int clean = -1;  // -1: not known yet
      if (f.at == f.end) {
        clean = 1;
      } else if (f.end - f.at < kHeader) {
        clean = 0;
      } else {
        const uint8_t* h = header(f.at);
        headers++;
        const uint32_t length = valueLength(h);
        uint32_t n = 0;
        if (length > f.end - f.at - kHeader) {
          clean = 0;
        } else if ((n = find(f.at)) == 0 && holdsUnits(h)) {
          open(f.at);  // its tree first
          continue;
        } else {
          if (n == 0) n = add(f.at, length, false, false);
          if (f.before != 0) link(std::exchange(f.before, 0), n);
          clean = follow(f, n);
        }
      }
      if (clean < 0) continue;
      const Frame done = frames_.back();
      frames_.pop_back();
      const uint32_t n = add(done.unit, uint32_t(done.end - done.unit - kHeader), clean == 0,
                             done.streamKey || (clean == 1 && done.stream));
      if (frames_.empty()) return n;
    }
  }

  // Forgets the units before `pos`, which no later read reaches, once there are many.
  void forgetBefore(uint64_t pos) {
    if (nodes_.size() < limit_) return;
    LargeVector<Node> kept;
    if (last_ >= pos) {
      for (size_t i = 1; i < nodes_.size(); ++i) {
        if (nodes_[i].pos >= pos) kept.push_back(nodes_[i]);
      }
    }
    nodes_.clear();
    slots_.clear();
    last_ = 0;
    limit_ = std::max<size_t>(kFirstLimit, 2 * kept.size());
    // From the last: a unit's successor is known again when it is linked to it.
    std::sort(kept.begin(), kept.end(), [](const Node& a, const Node& b) { return a.pos > b.pos; });
    for (const Node& k : kept) {
      const uint32_t n = add(k.pos, k.length, k.faulty, k.stream);
      const uint32_t next = k.faulty ? 0 : find(paddedEnd(k.pos, k.length));
      if (next != 0) link(n, next);
    }
  }

  uint64_t headers = 0;  // read in all

 private:
  static constexpr uint64_t kNowhere = UINT64_MAX;
  static constexpr size_t kFirstLimit = size_t(1) << 16;

  struct Node {
    uint64_t pos = kNowhere;
    // The first unit with a STRM in the splay subtree (kNowhere if none), and the latest unit.
    uint64_t firstStream = kNowhere;
    uint32_t latest = 0;
    uint32_t length = 0;
    // The splay tree over a path: left the later units (nearer the path's end), right the
    // earlier ones. `up` is the splay parent, or for a splay root the unit its path goes on to.
    uint32_t child[2] = {0, 0}, up = 0;
    bool faulty = false, stream = false;
  };
  // The units by position, open addressing: the low 32 bits of a unit's position (its tag) come
  // with it, so that slots are told apart, and moved when the table grows, without a look at
  // the unit.
  struct Slot {
    uint32_t tag = 0, unit = 0;
  };
  // A unit whose tree is being read: the next unit of its value to read (`at`), whose
  // predecessor `before` (if not 0) is to be linked to it.
  struct Frame {
    uint64_t unit, at, end;
    uint32_t before;
    bool streamKey, stream;
  };

  // Units within 64 bytes of each other, as a read meets them, lie in neighbouring slots; the
  // blocks of 64 bytes are spread by Fibonacci hashing.
  size_t slotOf(uint32_t tag) const {
    const uint64_t block = ((tag >> 6) * 0x9E3779B97F4A7C15ull) >> 32;
    return size_t(block << 6 | (tag & 63)) & (slots_.size() - 1);
  }

  uint32_t add(uint64_t pos, uint32_t length, bool faulty, bool stream) {
    if (nodes_.empty()) nodes_.push_back(Node());
    if (2 * nodes_.size() >= slots_.size()) {
      LargeVector<Slot> old = std::move(slots_);
      slots_ = LargeVector<Slot>();
      const size_t size = std::max<size_t>(1024, 2 * old.size());
      slots_.reserve(size);
      for (size_t i = 0; i < size; ++i) slots_.push_back(Slot());
      for (const Slot& s : old) {
        if (s.unit != 0) place(s);
      }
    }
    Node node;
    node.pos = pos;
    node.length = length;
    node.faulty = faulty;
    node.stream = stream;
    nodes_.push_back(node);
    const uint32_t n = uint32_t(nodes_.size() - 1);
    pull(n);
    place({uint32_t(pos), n});
    last_ = std::max(last_, pos);
    return n;
  }

  void place(Slot s) {
    size_t i = slotOf(s.tag);
    while (slots_[i].unit != 0) i = (i + 1) & (slots_.size() - 1);
    slots_[i] = s;
  }

  // The list of frame `f` reaches the known unit `n` at f.at: goes on along n's path to the
  // list's end, or to the path's end when the list goes further (f.at then where the path's
  // last unit leaves off). 1: the list reads to the clean end; 0: it fails; -1: go on.
  int follow(Frame& f, uint32_t n) {
    access(n);
    if (nodes_[n].firstStream < f.end) f.stream = true;
    uint32_t last = nodes_[n].latest;
    if (nodes_[last].faulty && nodes_[last].pos < f.end) return 0;
    const uint64_t next = paddedEnd(nodes_[last].pos, nodes_[last].length);
    if (next < f.end) {
      f.at = next;
      f.before = last;
      return -1;
    }
    if (nodes_[last].pos >= f.end) last = lastBefore(n, f.end);
    return nodes_[last].pos + kHeader + nodes_[last].length <= f.end ? 1 : 0;
  }

  // On the path whose splay root is `root`, the last unit that starts before `bound` (one does).
  uint32_t lastBefore(uint32_t root, uint64_t bound) {
    uint32_t found = 0, seen = 0;
    for (uint32_t n = root; n != 0;) {
      seen = n;
      if (nodes_[n].pos < bound) {
        found = n;
        n = nodes_[n].child[0];
      } else {
        n = nodes_[n].child[1];
      }
    }
    splay(seen);
    return found;
  }

  bool isSplayRoot(uint32_t n) const {
    const uint32_t up = nodes_[n].up;
    return up == 0 || (nodes_[up].child[0] != n && nodes_[up].child[1] != n);
  }

  void pull(uint32_t n) {
    Node& a = nodes_[n];
    const Node &l = nodes_[a.child[0]], &r = nodes_[a.child[1]];
    a.firstStream = std::min({a.stream ? a.pos : kNowhere, l.firstStream, r.firstStream});
    a.latest = a.child[0] != 0 ? l.latest : n;
  }

  void rotate(uint32_t n) {
    const uint32_t up = nodes_[n].up, top = nodes_[up].up;
    const int side = nodes_[up].child[1] == n;
    if (!isSplayRoot(up)) nodes_[top].child[nodes_[top].child[1] == up] = n;
    nodes_[n].up = top;
    const uint32_t moved = nodes_[n].child[1 - side];
    nodes_[up].child[side] = moved;
    if (moved != 0) nodes_[moved].up = up;
    nodes_[n].child[1 - side] = up;
    nodes_[up].up = n;
    pull(up);
    pull(n);
  }

  void splay(uint32_t n) {
    while (!isSplayRoot(n)) {
      const uint32_t up = nodes_[n].up;
      if (!isSplayRoot(up)) {
        const uint32_t top = nodes_[up].up;
        const bool straight = (nodes_[top].child[0] == up) == (nodes_[up].child[0] == n);
        rotate(straight ? up : n);
      }
      rotate(n);
    }
  }

  // Makes the path from `n` to the end of its chain of links one splay tree, rooted at n.
  void access(uint32_t n) {
    for (uint32_t below = 0, at = n; at != 0; below = at, at = nodes_[at].up) {
      splay(at);
      nodes_[at].child[1] = below;
      pull(at);
    }
    splay(n);
  }

  // Links `n`, the last unit of its path, to `next`, the unit after it.
  void link(uint32_t n, uint32_t next) {
    access(n);
    nodes_[n].up = next;
  }

  // nodes_[0] stands for none (from the first unit on). Room for as many as are kept before
  // the first are forgotten, in one block, so that they are not copied as they come.
  LargeVector<Node> nodes_ = LargeVector<Node>(kFirstLimit);
  LargeVector<Slot> slots_;
  LargeVector<Frame> frames_;
  uint64_t last_ = 0;  // the last position of a known unit
  size_t limit_ = kFirstLimit;
};

// Decides which DEVC units are payloads, reading each byte of the media data into trees a
// bounded number of times: a unit past all trees read so far has its tree read plainly (the
// common case: a payload, read once); one inside such a tree takes what that read gave it, or
// else is read with memory of all units read (KnownUnits).
class PayloadTest {
 public:
  // Whether the DEVC unit `unit` (its header and value) at `pos`, of type 0 with a value above
  // 0 bytes that lies in the region, reads to the clean end holding a STRM.
  bool operator()(uint64_t pos, std::span<const uint8_t> unit) {
    if (const Known k = known(pos); k != Known::kNothing) return k == Known::kPayload;
    if (pos >= walked_) {
      size_t reach = 0;
      walkedPayload_ = plain_.read(unit, reach, verdicts_);
      walkedFrom_ = pos;
      walked_ = pos + reach;
      nextVerdict_ = 0;
      return walkedPayload_;
    }
    known_.forgetBefore(pos);
    return known_.payload(known_.read(pos, unit));
  }

  // What is known, without reading, of whether the DEVC unit at `pos` is a payload: nothing,
  // that it is none, or that it is one. Asked in the order of the media data (the same place
  // may be asked again).
  enum class Known { kNothing, kNone, kPayload };
  Known known(uint64_t pos) {
    if (pos == walkedFrom_ && walked_ > pos) {
      return walkedPayload_ ? Known::kPayload : Known::kNone;
    }
    if (pos < walked_) {
      while (nextVerdict_ < verdicts_.size() && walkedFrom_ + verdicts_[nextVerdict_].at < pos) {
        nextVerdict_++;
      }
      if (nextVerdict_ < verdicts_.size() && walkedFrom_ + verdicts_[nextVerdict_].at == pos) {
        return verdicts_[nextVerdict_].streams == kPayload ? Known::kPayload : Known::kNone;
      }
    }
    if (const uint32_t n = known_.find(pos)) {
      return known_.payload(n) ? Known::kPayload : Known::kNone;
    }
    return Known::kNothing;
  }

  void count(ScanCounts& counts) const {
    counts.plainHeaders += plain_.headers;
    counts.keptHeaders += known_.headers;
  }

 private:
  PlainWalk plain_;
  // The last plain read: from where, how far, what it gave, and its verdicts (the next to look
  // at).
  uint64_t walkedFrom_ = 0, walked_ = 0;
  bool walkedPayload_ = false;
  std::vector<Verdict> verdicts_;
  size_t nextVerdict_ = 0;
  KnownUnits known_;
};

// A payload's "DEVC" unit as found: its bytes with their padding (cut at the region's end),
// and its device, the value of its "DVID" (empty without one).
struct Devc {
  std::span<const uint8_t> bytes;
  std::string device;
};

// The "DEVC" that starts at `pos`, if one does: header, a value of some bytes within the
// region that reads as the unit reader reads it, to the clean end, holding a "STRM".
Result<std::optional<Devc>> devcAt(RegionReader& w, PayloadTest& isPayload, uint64_t pos) {
  if (w.end() - pos < kHeader) return std::optional<Devc>();
  Result<std::span<const uint8_t>> header = w.from(pos, kHeader);
  if (!header.ok()) return header.err();
  const uint8_t* h = header.value().data();
  if (!couldBePayload(h)) return std::optional<Devc>();
  const uint32_t length = valueLength(h);
  if (w.end() - pos - kHeader < length) return std::optional<Devc>();
  Result<std::span<const uint8_t>> held = w.from(pos, paddedEnd(0, length));
  if (!held.ok()) return held.err();
  const std::span<const uint8_t> bytes =
      held.value().first(std::min<uint64_t>(paddedEnd(0, length), w.end() - pos));
  if (!isPayload(pos, bytes.first(kHeader + length))) return std::optional<Devc>();
  // Its device: the first DVID among its units, which all read whole.
  Devc found{bytes, {}};
  for (size_t at = kHeader; at < kHeader + length;) {
    const uint8_t* u = bytes.data() + at;
    const uint32_t n = valueLength(u);
    if (keyIs(u, "DVID")) {
      found.device.assign(u + kHeader, u + kHeader + n);
      break;
    }
    at = paddedEnd(at, n);
  }
  return std::optional<Devc>(std::move(found));
}

}  // namespace

Result<SampleList> findPayloadsInMediaData(ReadSeeker& input, ByteRange region,
                                           const ScanProgress& progress, ScanCounts* counts) {
  SampleList samples;
  RegionReader w(input, region, samples);
  PayloadTest isPayload;
  uint64_t looks = 0;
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
    // Units known to be no payload are passed over without a look.
    const size_t at = findDevc(held.value(), [&](size_t i) {
      return isPayload.known(pos + i) == PayloadTest::Known::kNone;
    });
    if (at == std::string_view::npos) {
      pos += held.value().size() - kHeader + 1;
      continue;
    }
    pos += at;
    looks++;
    Result<std::optional<Devc>> first = devcAt(w, isPayload, pos);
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
      looks++;
      Result<std::optional<Devc>> next = devcAt(w, isPayload, pos);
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
  if (counts) {
    isPayload.count(*counts);
    counts->looks += looks;
  }
  if (samples.empty()) {
    return Error::make("文件不完整（找不到完整的 moov box），媒体数据中也没有找到 GPMF 数据");
  }
  return samples;
}

}  // namespace tw
