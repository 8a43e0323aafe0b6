/*
 * Lists the boxes of a clip, derives candidate damages from them and applies the chosen ones, each
 * to its own copy of the file. A candidate is only a description, a cut position and some byte
 * writes, so many can be made before any copy exists. Positions and old values are read from the
 * undamaged file, which is never changed. Five kinds are picked evenly from their candidates, and
 * random bit flips fill up the number of copies asked for.
 */
#include "clipgen/damage_builder.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <string_view>

#include "gpmf/unit_cursor.hpp"

namespace clipgen {
namespace {

// `offset` counts from the start of the file, and `size` includes the header.
struct Box {
  uint64_t offset = 0, size = 0, headerSize = 8;
  std::string type;
};

// The caller must make sure that `bytes` bytes exist at `at`; nothing is checked here.
uint64_t loadBE(const Bytes& b, uint64_t at, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; i++) v = (v << 8) | b[at + uint64_t(i)];
  return v;
}

bool isContainer(std::string_view t) {
  return t == "moov" || t == "trak" || t == "mdia" || t == "minf" || t == "stbl" || t == "edts" ||
         t == "dinf" || t == "udta";
}

// Every box of the (sound) file, depth first.
void walk(const Bytes& f, uint64_t from, uint64_t to, std::vector<Box>& out) {
  while (from + 8 <= to) {
    Box b;
    b.offset = from;
    b.size = loadBE(f, from, 4);
    b.type.assign(f.begin() + long(from + 4), f.begin() + long(from + 8));
    // Size 1 says that the real size follows the type as 64 bits, which makes the header 16 bytes
    // long.
    if (b.size == 1) {
      b.size = loadBE(f, from + 8, 8);
      b.headerSize = 16;
    } else if (b.size == 0) {
      // Size 0 means that the box fills the rest of the range being walked.
      b.size = to - from;
    }
    // Besides keeping the box inside its parent, this makes `from` grow on each round, so the loop
    // must end.
    if (b.size < b.headerSize || b.size > to - from) return;
    out.push_back(b);
    // Children come right after their parent in the list, with offsets that still count from the
    // start of the file.
    if (isContainer(b.type)) walk(f, from + b.headerSize, from + b.size, out);
    from += b.size;
  }
}

// One damaged copy: the file cut at `cut`, then the bytes of `writes` put in.
struct Damage {
  std::string name;
  uint64_t cut = ~uint64_t(0);  // no cut
  std::vector<std::pair<uint64_t, Bytes>> writes;
};

// The lowest `bytes` bytes of `v`, highest first; higher bits are dropped. 258 in 4 bytes gives 00
// 00 01 02.
Bytes beBytes(uint64_t v, int bytes) {
  Bytes b;
  for (int i = bytes - 1; i >= 0; i--) b.push_back(uint8_t(v >> (8 * i)));
  return b;
}

// 16 characters hold the longest 64-bit value; to_chars writes no terminator, so its end pointer
// sets the length.
std::string hex(uint64_t v) {
  char buf[16];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, v, 16).ptr);
}

constexpr uint64_t kWhole = std::numeric_limits<uint64_t>::max();  // no cut

Damage bytesAt(std::string name, uint64_t at, Bytes bytes) {
  return {std::move(name), kWhole, {{at, std::move(bytes)}}};
}

Damage put(std::string name, uint64_t at, uint64_t value, int bytes) {
  return bytesAt(std::move(name), at, beBytes(value, bytes));
}

// Cuts inside the size field, behind it, at the end of the header, 4 bytes into the body and one
// byte before the end. A box at 100 with size 50 and an 8-byte header gives 101, 104, 108, 112 and
// 149.
std::vector<Damage> cuts(const Bytes& f, const std::vector<Box>& boxes) {
  std::vector<uint64_t> at = {0};
  for (const Box& b : boxes) {
    for (uint64_t d : {uint64_t(1), uint64_t(4), b.headerSize, b.headerSize + 4, b.size - 1}) {
      at.push_back(b.offset + d);
    }
  }
  // 63 more cuts, evenly spaced whatever the boxes are: 100, 200 and so on in a file of 6400
  // bytes.
  for (uint64_t i = 1; i < 64; i++) at.push_back(f.size() * i / 64);
  // unique() removes only neighbouring repeats, so the positions must be sorted first.
  std::sort(at.begin(), at.end());
  at.erase(std::unique(at.begin(), at.end()), at.end());
  std::vector<Damage> out;
  for (uint64_t a : at) {
    // A tiny last box can give positions at or behind the end, where a cut would remove nothing.
    if (a < f.size()) out.push_back({"cut-" + std::to_string(a), a, {}});
  }
  return out;
}

std::vector<Damage> sizes(const std::vector<Box>& boxes) {
  std::vector<Damage> out;
  for (const Box& b : boxes) {
    std::string name = "size-" + b.type + "-";
    // The 64-bit size sits behind the type; the first four bytes keep their 1, so that a reader
    // still looks there. 15 is one less than the header itself.
    if (b.headerSize == 16) {
      for (uint64_t v : {uint64_t(0), uint64_t(15), b.size - 1, b.size + 1, uint64_t(1) << 63,
                         std::numeric_limits<uint64_t>::max()}) {
        out.push_back(put(name + hex(v), b.offset + 8, v, 8));
      }
      continue;
    }
    // 1 makes the next 8 bytes the size; 0 runs the box to the end of the file.
    for (uint64_t v : {uint64_t(0), uint64_t(1), uint64_t(7), b.size - 1, b.size + 1, b.size + 4096,
                       uint64_t(0xFFFFFFFF)}) {
      out.push_back(put(name + hex(v), b.offset, v, 4));
    }
  }
  return out;
}

// Boxes whose body starts with a version byte and three bytes of flags, so that their own fields
// begin 4 bytes into it.
bool isFullBox(std::string_view t) {
  return t == "hdlr" || t == "mdhd" || t == "stsd" || t == "stsz" || t == "stsc" || t == "stco" ||
         t == "co64" || t == "stts" || t == "tkhd" || t == "mvhd";
}

// Fields of the headers and sample tables: versions, counts, sizes, runs and durations.
std::vector<Damage> tables(const Bytes& f, const std::vector<Box>& boxes) {
  constexpr uint64_t kMax32 = 0xFFFFFFFF;
  std::vector<Damage> out;
  for (const Box& b : boxes) {
    const uint64_t p = b.offset + b.headerSize;  // version byte
    const std::string name = b.type + "-";
    // Adds one candidate per value, unless the field does not fit in the box. An "stsz" of 20
    // bytes has no entries: its first entry would start at byte 20, so it is skipped.
    auto field = [&](const char* what, uint64_t at, std::initializer_list<uint64_t> values) {
      if (at + 4 > b.offset + b.size) return;
      for (uint64_t v : values) out.push_back(put(name + what + "-" + hex(v), at, v, 4));
    };
    if (isFullBox(b.type)) {
      for (uint64_t v : {1, 2}) out.push_back(put(name + "version-" + hex(v), p, v, 1));
    }
    // Read for each box, even one without a count, hence the check against the end of the file.
    // Only the table branches below use it.
    const uint64_t count = p + 8 <= f.size() ? loadBE(f, p + 4, 4) : 0;
    if (b.type == "stsz") {
      // A sample size other than 0 applies to all samples and replaces the table of sizes. This
      // field also pushes the count 4 bytes further than in the other tables.
      field("sample-size", p + 4, {0, 1, kMax32});
      field("sample-count", p + 8, {0, loadBE(f, p + 8, 4) + 1, 0x80000000, kMax32});
      field("first-entry", p + 12, {0, kMax32});
    } else if (b.type == "stsc") {
      field("count", p + 4, {0, count + 1, kMax32});
      // Chunks are numbered from 1: 0 names no chunk, and 2 leaves the first chunk without a run.
      field("first-chunk", p + 8, {0, 2, kMax32});
      field("per-chunk", p + 12, {0, 2, kMax32});
    } else if (b.type == "stts") {
      field("count", p + 4, {0, count + 1, kMax32});
      field("run", p + 8, {0, kMax32});
      field("delta", p + 12, {0, kMax32});
    } else if (b.type == "stco" || b.type == "co64") {
      field("count", p + 4, {0, count + 1, kMax32});
    } else if (b.type == "mdhd") {
      // A time scale of 0 becomes a zero divisor when ticks are turned into seconds.
      field("timescale", p + 12, {0, 1, kMax32});
    } else if (b.type == "hdlr") {
      out.push_back(bytesAt(name + "META", p + 8, {'M', 'E', 'T', 'A'}));
      out.push_back(bytesAt(name + "vide", p + 8, {'v', 'i', 'd', 'e'}));
    }
  }
  return out;
}

// Chunk offsets behind the end of the file, near 2^63 and 2^64, and all on the same bytes; and
// samples that all run from the first chunk to the end of the file, more bytes than it has.
std::vector<Damage> offsets(const Bytes& f, const std::vector<Box>& boxes) {
  std::vector<Damage> out;
  auto stsz =
      std::find_if(boxes.begin(), boxes.end(), [](const Box& b) { return b.type == "stsz"; });
  for (const Box& b : boxes) {
    const int width = b.type == "stco" ? 4 : b.type == "co64" ? 8 : 0;
    if (width == 0) continue;
    // The entries follow the version, the flags and the 4-byte count.
    const uint64_t first = b.offset + b.headerSize + 8;
    // The count is limited to what the box can hold: with an 8-byte header and 4-byte entries, 40
    // bytes have room for (40 - 16) / 4 = 6.
    const uint64_t n =
        std::min<uint64_t>(loadBE(f, first - 4, 4), (b.size - b.headerSize - 8) / width);
    // Without an entry, `n - 1` below would wrap to a huge index.
    if (n == 0) continue;
    // The file's size is the first offset without a byte; one less leaves a single byte to read.
    std::vector<uint64_t> values = {f.size(), f.size() - 1, 0xFFFFFFFF};
    if (width == 8) {
      // The values around 2^63 change sign when held as signed 64-bit numbers; those near 2^64
      // wrap to small ones once a length is added.
      for (uint64_t v :
           {(uint64_t(1) << 63) - 1, uint64_t(1) << 63, std::numeric_limits<uint64_t>::max(),
            std::numeric_limits<uint64_t>::max() - 2}) {
        values.push_back(v);
      }
    }
    for (uint64_t entry : {uint64_t(0), n - 1}) {
      for (uint64_t v : values) {
        out.push_back(put(b.type + "-entry" + std::to_string(entry) + "-" + hex(v),
                          first + entry * uint64_t(width), v, width));
      }
    }
    for (uint64_t target : {uint64_t(0), loadBE(f, first, width)}) {
      Damage d{b.type + "-all-at-" + hex(target), kWhole, {}};
      for (uint64_t i = 0; i < n; i++) {
        d.writes.push_back({first + i * uint64_t(width), beBytes(target, width)});
      }
      out.push_back(d);
      // Reuses the writes that put all chunks at `target` and adds one common sample size. In a
      // file of 10000 bytes with target 4000, each sample is 6000 bytes long, so two already
      // exceed the file.
      if (stsz != boxes.end() && target < f.size() && n > 1) {
        d.name = b.type + "-overlap-at-" + hex(target);
        d.writes.push_back({stsz->offset + stsz->headerSize + 4, beBytes(f.size() - target, 4)});
        out.push_back(std::move(d));
      }
    }
  }
  return out;
}

// Positions of the unit headers of the list `units` of `f`, those inside units that hold units
// included, and the header whose value runs past the list's end.
void unitHeaders(const Bytes& f, tw::UnitCursor units, std::vector<uint64_t>& out) {
  // The cursor must point into `f`, since positions are taken as distances from its first byte.
  for (tw::UnitCursor c = units;; c.next()) {
    const tw::ListState state = c.state();
    if (state != tw::ListState::kUnit && state != tw::ListState::kShortValue) return;
    out.push_back(uint64_t(c.here() - f.data()));
    // The header is whole and worth recording, but there is no next unit to step to.
    if (state == tw::ListState::kShortValue) return;
    if (c.header().holdsUnits()) unitHeaders(f, c.enter(), out);
  }
}

std::vector<Damage> gpmfHeaders(const Bytes& f, const std::vector<Box>& boxes,
                                const std::vector<Bytes>& payloads) {
  std::vector<Damage> out;
  auto mdat =
      std::find_if(boxes.begin(), boxes.end(), [](const Box& b) { return b.type == "mdat"; });
  if (mdat == boxes.end() || payloads.empty()) return out;
  // The first and the last payload: enough kinds of units without every copy of them.
  uint64_t start = mdat->offset + mdat->headerSize, last = start;
  // Payloads lie back to back, so the last one starts after the lengths of all others: 100, 120
  // and 90 bytes put it 220 bytes into the body.
  for (size_t i = 0; i + 1 < payloads.size(); i++) last += payloads[i].size();
  std::vector<uint64_t> headers;
  auto payloadAt = [&](uint64_t at, const Bytes& payload) {
    return tw::UnitCursor(f.data() + at, f.data() + at + payload.size());
  };
  unitHeaders(f, payloadAt(start, payloads.front()), headers);
  // With a single payload, first and last are the same and its headers would be listed twice.
  if (payloads.size() > 1) unitHeaders(f, payloadAt(last, payloads.back()), headers);
  for (uint64_t h : headers) {
    if (h + 8 > f.size()) continue;
    const std::string at = "gpmf-" + std::to_string(h) + "-";
    // A unit header is a 4-byte key, the type, the element size and a 16-bit repeat count.
    const uint8_t type = f[h + 4], size = f[h + 5];
    const uint64_t repeat = loadBE(f, h + 6, 2);
    // Type 0 marks a unit that holds units, so this makes plain values be read as units, and
    // nested units as numbers.
    out.push_back(put(at + "type-" + hex(type ? 0 : 's'), h + 4, type ? 0 : 's', 1));
    // The name shows the value before masking: an element size of 255 gives "size-100" and writes
    // the byte 0.
    for (uint64_t v : {uint64_t(0), uint64_t(255), uint64_t(size + 1)}) {
      out.push_back(put(at + "size-" + hex(v), h + 5, v & 0xFF, 1));
    }
    for (uint64_t v : {uint64_t(0), uint64_t(0xFFFF), repeat + 1}) {
      out.push_back(put(at + "repeat-" + hex(v), h + 6, v & 0xFFFF, 2));
    }
    out.push_back(bytesAt(at + "key-STRM", h, {'S', 'T', 'R', 'M'}));
  }
  return out;
}

// One xorshift step. A state of 0 would stay 0 forever; the + 1 in damageClip prevents that for
// seed 0.
uint64_t next(uint64_t& s) {
  s ^= s << 13;
  s ^= s >> 7;
  s ^= s << 17;
  return s;
}

// 1 to 4 flipped bits; every other copy keeps them inside the "moov".
Damage flips(const Bytes& f, const std::vector<Box>& boxes, uint64_t& rng, size_t k) {
  uint64_t from = 0, len = f.size();
  auto moov =
      std::find_if(boxes.begin(), boxes.end(), [](const Box& b) { return b.type == "moov"; });
  if (k % 2 == 1 && moov != boxes.end()) {
    from = moov->offset;
    len = moov->size;
  }
  Damage d{"flip", kWhole, {}};
  const uint64_t n = 1 + next(rng) % 4;
  for (uint64_t i = 0; i < n; i++) {
    // The file must not be empty, or this would divide by zero.
    const uint64_t at = from + next(rng) % len;
    const uint8_t bit = uint8_t(1u << (next(rng) % 8));
    d.name += '-';
    d.name += std::to_string(at);
    // The new value comes from the undamaged byte, 0x41 with bit 2 flipped being 0x45. If two
    // flips hit the same byte, the later write replaces the earlier one.
    d.writes.push_back({at, {uint8_t(f[at] ^ bit)}});
  }
  return d;
}

// The cut comes first, so writes behind it are dropped and a copy never grows. The "no cut" value
// is larger than any file and is reduced to the file's size.
Bytes apply(const Bytes& f, const Damage& d) {
  Bytes b(f.begin(), f.begin() + long(std::min<uint64_t>(d.cut, f.size())));
  for (const auto& [at, bytes] : d.writes) {
    for (size_t i = 0; i < bytes.size() && at + i < b.size(); i++) b[at + i] = bytes[i];
  }
  return b;
}

}  // namespace

void damageClip(const Bytes& file, const std::vector<Bytes>& payloads, uint64_t seed, size_t count,
                const std::function<void(const DamagedClip&)>& out) {
  std::vector<Box> boxes;
  walk(file, 0, file.size(), boxes);
  std::vector<Damage> kinds[] = {cuts(file, boxes), sizes(boxes), tables(file, boxes),
                                 offsets(file, boxes), gpmfHeaders(file, boxes, payloads)};
  const size_t nKinds = std::size(kinds) + 1;  // the bit flips last
  size_t index = 0;
  size_t left = count;
  auto emit = [&](const Damage& d) {
    std::string name = std::to_string(index++);
    // 7 becomes "007"; numbers of three or more digits stay as they are.
    name.insert(0, name.size() < 3 ? 3 - name.size() : 0, '0');  // sorts in making order
    out({name + "-" + d.name, apply(file, d)});
  };
  for (size_t k = 0; k < std::size(kinds); k++) {
    // An equal share of what is left, picked evenly from this kind's candidates.
    const std::vector<Damage>& c = kinds[k];
    // A kind with few candidates leaves its unused share to the later ones. For 60 copies the
    // first kind may take 60 / 6 = 10; if the second has only 4, the third may take 46 / 4 = 11.
    const size_t share = std::min(c.size(), left / (nKinds - k));
    // With 100 candidates and a share of 4 this picks 0, 25, 50 and 75. A share of 0 skips the
    // loop and its division.
    for (size_t j = 0; j < share; j++) emit(c[j * c.size() / share]);
    left -= share;
  }
  uint64_t rng = seed * 0x9E3779B97F4A7C15ull + 1;
  // Whatever the other kinds did not use becomes bit flips, which brings the total to `count`.
  for (size_t j = 0; j < left; j++) emit(flips(file, boxes, rng, j));
}

}  // namespace clipgen
