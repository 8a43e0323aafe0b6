/*
 * Lays out an MP4 clip around given samples and sends its bytes to a sink in file order. The
 * layout is settled before the first byte goes out: samples are grouped into chunks, a filler size
 * is drawn for each chunk, and the chunk starts are noted relative to the mdat payload. The moov
 * is then built with the real position of that payload, because its chunk offsets count from the
 * start of the file. Boxes are made from the inside out, since each one begins with its own size.
 * The writing loop must walk chunks, fillers and samples in the order used for the layout, or the
 * offsets would point at the wrong bytes.
 */
#include "clipgen/mp4_builder.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace clipgen {
namespace {

// Takes pointers so that listing the parts doesn't copy them. An empty part adds nothing, which is
// how moov leaves out tracks that weren't asked for.
Bytes cat(std::initializer_list<const Bytes*> parts) {
  Bytes b;
  size_t n = 0;
  for (const Bytes* p : parts) n += p->size();
  b.reserve(n);
  for (const Bytes* p : parts) append(b, *p);
  return b;
}

Bytes zeros(size_t n) {
  return Bytes(n, 0);
}

// Samples per chunk as a reader walks the runs: the run moves on by at most one per chunk.
std::vector<uint32_t> chunkCounts(size_t sampleCount,
                                  const std::vector<std::pair<uint32_t, uint32_t>>& runs) {
  if (runs.empty()) return std::vector<uint32_t>(sampleCount, 1);
  std::vector<uint32_t> counts;
  size_t run = 0, placed = 0;
  while (placed < sampleCount) {
    // For ten samples and the runs {1, 4} and {3, 2}, chunks 1 and 2 take four samples each; at
    // chunk 3 the second run starts and takes the last two, giving 4 4 2.
    if (run + 1 < runs.size() && counts.size() + 1 >= runs[run + 1].first) run++;
    uint32_t c = runs[run].second;
    // A zero count in an earlier run yields empty chunks until the next run begins, but in the
    // last run it would loop forever.
    if (c == 0 && run + 1 == runs.size()) break;  // the rest would never find a chunk
    // The last chunk holds just the samples that remain, even if its run asks for more.
    c = uint32_t(std::min<size_t>(c, sampleCount - placed));
    counts.push_back(c);
    placed += c;
  }
  return counts;
}

Bytes tkhd(uint32_t trackId) {
  Bytes p;
  putU32(p, 0);  // creation_time
  putU32(p, 0);  // modification_time
  putU32(p, trackId);
  putU32(p, 0);  // reserved
  putU32(p, 0);  // duration
  append(p, zeros(8));
  putU16(p, 0);  // layer
  putU16(p, 0);  // alternate_group
  putU16(p, 0);  // volume
  putU16(p, 0);  // reserved
  // The identity matrix. Its entries are 16.16 fixed point, where 0x00010000 is 1, except the last
  // column, which is 2.30, where 0x40000000 is 1.
  for (uint32_t m : {0x00010000u, 0u, 0u, 0u, 0x00010000u, 0u, 0u, 0u, 0x40000000u}) putU32(p, m);
  putU32(p, 0);  // width
  putU32(p, 0);  // height
  return fullBox("tkhd", 0, 7, p);
}

Bytes mvhd(uint32_t timescale) {
  Bytes p;
  putU32(p, 0);
  putU32(p, 0);
  putU32(p, timescale);
  putU32(p, 0);           // duration
  putU32(p, 0x00010000);  // rate
  putU16(p, 0x0100);      // volume
  append(p, zeros(10));
  for (uint32_t m : {0x00010000u, 0u, 0u, 0u, 0x00010000u, 0u, 0u, 0u, 0x40000000u}) putU32(p, m);
  append(p, zeros(24));
  putU32(p, 3);  // next_track_ID
  return fullBox("mvhd", 0, 0, p);
}

// Nests the sample table in minf, mdia and trak, innermost first. The durations in the track and
// media headers are 0; the lengths of the samples are given in the table's stts.
Bytes trak(uint32_t trackId, std::string_view handler, std::string_view name, uint32_t timescale,
           const Bytes& stbl) {
  Bytes header = tkhd(trackId);
  Bytes mdhdBox = mdhd(timescale, 0);
  Bytes hdlrBox = hdlr(handler, name);
  Bytes minf = box("minf", stbl);
  Bytes mdia = box("mdia", cat({&mdhdBox, &hdlrBox, &minf}));
  return box("trak", cat({&header, &mdia}));
}

// A table without samples. The stsz needs a payload of its own because it has two fields, a common
// size and a count, where the other boxes have just an entry count.
Bytes emptyStbl() {
  Bytes none;
  putU32(none, 0);
  Bytes sizes;
  putU32(sizes, 0);
  putU32(sizes, 0);
  Bytes stsd = fullBox("stsd", 0, 0, none), stts = fullBox("stts", 0, 0, none),
        stsc = fullBox("stsc", 0, 0, none), stsz = fullBox("stsz", 0, 0, sizes),
        stco = fullBox("stco", 0, 0, none);
  return box("stbl", cat({&stsd, &stts, &stsc, &stsz, &stco}));
}

// Holds references, so the vectors and options must outlive it. writeMp4 fills it once the layout
// is known.
struct GpmfTable {
  const std::vector<Bytes>& samples;
  const std::vector<uint32_t>& durations;
  const std::vector<uint64_t>& chunkStarts;  // relative to the mdat's payload
  const Mp4Options& options;
};

// `base` is the file position of the first mdat payload byte and is added to each chunk start. No
// other table depends on it.
Bytes gpmfStbl(const GpmfTable& t, uint64_t base) {
  Bytes entry = zeros(6);  // reserved
  putU16(entry, 1);        // data_reference_index
  Bytes desc;
  putU32(desc, 1);
  append(desc, box("gpmd", entry));
  Bytes stsd = fullBox("stsd", 0, 0, desc);

  // Equal neighbouring durations share one run.
  std::vector<std::pair<uint32_t, uint32_t>> runs;
  size_t n = std::min(t.samples.size(), t.durations.size());
  for (size_t i = 0; i < n; i++) {
    // Durations 1000, 1000, 1000, 500 become the runs (3, 1000) and (1, 500).
    if (!runs.empty() && runs.back().second == t.durations[i]) {
      runs.back().first++;
    } else {
      runs.push_back({1, t.durations[i]});
    }
  }
  Bytes p;
  putU32(p, uint32_t(runs.size()));
  for (auto [count, delta] : runs) {
    putU32(p, count);
    putU32(p, delta);
  }
  Bytes stts = fullBox("stts", 0, 0, p);

  p.clear();
  auto stscRuns = t.options.stscRuns;
  // Must match the default of chunkCounts, which also puts one sample in each chunk when no runs
  // are given.
  if (stscRuns.empty()) stscRuns = {{1, 1}};
  putU32(p, uint32_t(stscRuns.size()));
  for (auto [first, perChunk] : stscRuns) {
    putU32(p, first);
    putU32(p, perChunk);
    putU32(p, 1);  // sample_description_index
  }
  Bytes stsc = fullBox("stsc", 0, 0, p);

  p.clear();
  // A size shared by all samples is stored once and the per-sample list is left out. A 0 in that
  // field tells readers that the list follows.
  bool same = !t.samples.empty() && std::all_of(t.samples.begin(), t.samples.end(), [&](auto& s) {
    return s.size() == t.samples[0].size();
  });
  putU32(p, same ? uint32_t(t.samples[0].size()) : 0);
  putU32(p, uint32_t(t.samples.size()));
  if (!same) {
    for (const Bytes& s : t.samples) putU32(p, uint32_t(s.size()));
  }
  Bytes stsz = fullBox("stsz", 0, 0, p);

  p.clear();
  // Chunk starts ascend, so checking the last one covers them all. One offset above 4,294,967,295
  // switches the whole table to 64-bit entries.
  bool wide =
      t.options.useCo64 || (!t.chunkStarts.empty() &&
                            base + t.chunkStarts.back() > std::numeric_limits<uint32_t>::max());
  putU32(p, uint32_t(t.chunkStarts.size()));
  for (uint64_t start : t.chunkStarts) {
    if (wide) {
      putU64(p, base + start);
    } else {
      putU32(p, uint32_t(base + start));
    }
  }
  Bytes offsets = fullBox(wide ? "co64" : "stco", 0, 0, p);
  return box("stbl", cat({&stsd, &stts, &stsc, &stsz, &offsets}));
}

// Track IDs are fixed at 1, 2 and 3, so the GPMF track is number 2 whether or not the video track
// is there.
Bytes moov(const GpmfTable& t, uint64_t base) {
  Bytes header = mvhd(t.options.timescale);
  Bytes video;
  if (t.options.videoTrackFirst) video = trak(1, "vide", "GoPro AVC", 30000, emptyStbl());
  Bytes meta = trak(2, "meta", "GoPro MET", t.options.timescale, gpmfStbl(t, base));
  Bytes second;
  if (t.options.secondMeta) second = trak(3, "meta", "GoPro SOS", t.options.timescale, emptyStbl());
  return box("moov", cat({&header, &video, &meta, &second}));
}

}  // namespace

// The size counts its own 8-byte header, so a 4-byte payload gives 12. `type` has to be four
// characters for that count to hold.
Bytes box(std::string_view type, const Bytes& payload) {
  Bytes b;
  b.reserve(8 + payload.size());
  putU32(b, uint32_t(8 + payload.size()));
  putStr(b, type);
  append(b, payload);
  return b;
}

// Version and flags share one 32-bit word, the version in the top byte: version 1 with flags 0 is
// written as 0x01000000.
Bytes fullBox(std::string_view type, uint8_t version, uint32_t flags, const Bytes& payload) {
  Bytes p;
  p.reserve(4 + payload.size());
  putU32(p, (uint32_t(version) << 24) | (flags & 0xffffff));
  append(p, payload);
  return box(type, p);
}

Bytes mdhd(uint32_t timescale, uint32_t duration, uint8_t version) {
  Bytes p;
  // Version 1 widens the times and the duration to 64 bits but not the timescale. Any other
  // version gets the 32-bit layout, with its number still written in the header.
  if (version == 1) {
    putU64(p, 0);  // creation_time
    putU64(p, 0);  // modification_time
    putU32(p, timescale);
    putU64(p, duration);
  } else {
    putU32(p, 0);  // creation_time
    putU32(p, 0);  // modification_time
    putU32(p, timescale);
    putU32(p, duration);
  }
  // Three letters of 5 bits each, counted from 0x60: u = 21, n = 14, d = 4, and 21 * 1024 + 14 *
  // 32 + 4 = 0x55c4.
  putU16(p, 0x55c4);  // "und"
  putU16(p, 0);
  return fullBox("mdhd", version, 0, p);
}

Bytes hdlr(std::string_view handler, std::string_view name, uint8_t version) {
  Bytes p;
  p.reserve(21 + name.size());
  putU32(p, 0);  // pre_defined
  putStr(p, handler);
  append(p, zeros(12));
  putStr(p, name);
  putU8(p, 0);
  return fullBox("hdlr", version, 0, p);
}

namespace {

// Video-like bytes: a fast generator's output, the same for the same seed.
class Filler {
 public:
  explicit Filler(uint64_t seed) : state_(seed ^ 0x5DEECE66Dull) {}
  uint64_t next() {
    // splitmix64
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // The size of the filler before the next chunk: from half to one and a half times `mean`.
  uint64_t size(uint64_t mean) { return mean == 0 ? 0 : mean / 2 + next() % (mean + 1); }
  void fill(uint8_t* out, size_t n) {
    for (size_t i = 0; i < n; i += 8) {
      const uint64_t v = next();
      // The last step copies just the bytes that are left and discards the rest of the number, so
      // the output past an uneven piece depends on how the filler was split.
      std::memcpy(out + i, &v, std::min<size_t>(8, n - i));
    }
  }

 private:
  uint64_t state_;
};

// Passes bytes on to a sink, up to a byte offset.
class CutSink {
 public:
  // Keeps a reference to the sink, which must outlive this object. Box sizes and offsets are those
  // of the uncut clip, as the cut is applied to finished bytes.
  CutSink(const Sink& sink, uint64_t cutAt) : sink_(sink), left_(cutAt) {}
  void put(std::span<const uint8_t> b) {
    const size_t n = size_t(std::min<uint64_t>(b.size(), left_));
    if (n > 0) sink_(b.first(n));
    left_ -= n;
  }
  void put(const Bytes& b) { put(std::span<const uint8_t>(b)); }
  bool done() const { return left_ == 0; }

 private:
  const Sink& sink_;
  uint64_t left_;
};

}  // namespace

void writeMp4(const std::vector<Bytes>& samples, const std::vector<uint32_t>& durations,
              const Mp4Options& options, const Sink& sink) {
  std::vector<uint32_t> counts = chunkCounts(samples.size(), options.stscRuns);
  // The filler sizes come first, from their own generator, so that the layout is known before
  // any byte is written.
  Filler sizes(options.fillerSeed);
  std::vector<uint64_t> fillers, chunkStarts;
  uint64_t mdatPayload = 0;
  size_t next = 0;
  for (uint32_t c : counts) {
    fillers.push_back(sizes.size(options.filler));
    mdatPayload += fillers.back();
    // Noted after the filler is added, so it points at the first sample of the chunk. With fillers
    // of 50 and 70 and one 100-byte sample per chunk, the starts are 50 and 220 and the payload is
    // 320 bytes.
    chunkStarts.push_back(mdatPayload);
    for (uint32_t i = 0; i < c; i++) mdatPayload += samples[next++].size();
  }
  GpmfTable table{samples, durations, chunkStarts, options};

  Bytes brands;
  putStr(brands, "mp41");
  putU32(brands, 0);
  putStr(brands, "mp41");
  putStr(brands, "isom");
  Bytes ftyp = box("ftyp", brands);
  const bool large =
      options.mdatLargeSize || 8 + mdatPayload > std::numeric_limits<uint32_t>::max();
  uint64_t mdatHeader = large ? 16 : 8;

  uint64_t base = ftyp.size() + mdatHeader;
  // A moov in front moves the mdat by its own length, so it is first built with base 0 just to be
  // measured, then built again with the real base.
  if (options.moovFirst) base += moov(table, 0).size();
  Bytes moovBox = moov(table, base);

  CutSink out(sink, options.cutAt);
  out.put(ftyp);
  if (options.moovFirst) out.put(moovBox);
  Bytes header;
  if (large) {
    // A size of 1 announces that the real size follows the type as 64 bits, which makes the header
    // 16 bytes instead of 8.
    putU32(header, 1);
    putStr(header, "mdat");
    putU64(header, mdatHeader + mdatPayload);
  } else {
    putU32(header, uint32_t(mdatHeader + mdatPayload));
    putStr(header, "mdat");
  }
  out.put(header);
  Filler filler(options.fillerSeed + 1);
  // Filler is at most one and a half times the mean, so one piece holds it until the 4 MiB limit
  // applies. Longer filler is made in pieces of that limit, a multiple of 8, so splitting doesn't
  // change its bytes.
  Bytes piece(std::min<uint64_t>(options.filler * 2 + 8, uint64_t(4) << 20));
  next = 0;
  // Stops as soon as the cut is reached, which saves making filler that would be thrown away.
  for (size_t chunk = 0; chunk < counts.size() && !out.done(); ++chunk) {
    for (uint64_t left = fillers[chunk]; left > 0;) {
      const size_t n = size_t(std::min<uint64_t>(left, piece.size()));
      filler.fill(piece.data(), n);
      out.put(std::span<const uint8_t>(piece.data(), n));
      left -= n;
    }
    for (uint32_t i = 0; i < counts[chunk]; i++) out.put(samples[next++]);
  }
  // If the cut fell inside the mdat, nothing passes here and the clip ends without its moov.
  if (!options.moovFirst) out.put(moovBox);
}

Bytes buildMp4(const std::vector<Bytes>& samples, const std::vector<uint32_t>& durations,
               const Mp4Options& options) {
  Bytes out;
  writeMp4(samples, durations, options,
           [&](std::span<const uint8_t> b) { out.insert(out.end(), b.begin(), b.end()); });
  return out;
}

}  // namespace clipgen
