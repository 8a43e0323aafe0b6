// make_seeds SAMPLES_DIR OUT_DIR: the seed corpora of the harnesses. OUT_DIR/mp4 gets small
// clips from our generator and a compact copy of the real recording (its whole "moov", with
// its GPMF track cut to three samples whose chunks alone fill the "mdat"); OUT_DIR/gpmf gets
// single payloads of both and the recorded payloads. The recordings are read where they are
// and never copied into the source tree.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "clipgen/gpmf_builder.hpp"
#include "clipgen/mp4_builder.hpp"
#include "mp4/box_reader.hpp"
#include "mp4/mp4_extractor.hpp"
#include "platform/byte_reader.hpp"
#include "platform/console.hpp"
#include "platform/file.hpp"
#include "support/memory_file.hpp"
#include "support/whole_file.hpp"

namespace {

using clipgen::Bytes;
using namespace tw;

// Set once in main before the first seed is written; write() puts every path below it.
std::string g_out;

// The directory has to exist already, which main sees to. A failed write ends the whole program
// with status 1, so no caller checks for it.
void write(const std::string& dir, const std::string& name, const Bytes& b) {
  std::string path = g_out + "/" + dir + "/" + name;
  if (Error e = writeWholeFile(path, {reinterpret_cast<const char*>(b.data()), b.size()})) {
    writeStderr("make_seeds: " + e.message() + "\n");
    std::exit(1);
  }
}

// The buffer takes the size the file reports and must then be filled completely; a failure at any
// of the three steps comes back as the error.
Result<Bytes> readAll(const std::string& path) {
  Result<std::unique_ptr<InputFile>> f = InputFile::open(path);
  if (!f.ok()) return f.err();
  Result<uint64_t> size = f.value()->size();
  if (!size.ok()) return size.err();
  Bytes b(size.value());
  if (Error err = f.value()->readExact(b)) return err;
  return b;
}

// One generated seed. Its name becomes the file stem in both corpora: the whole clip under mp4,
// its first payload under gpmf.
struct Clip {
  const char* name;
  clipgen::GpmfOptions gpmf;
  clipgen::Mp4Options mp4;
  std::vector<uint32_t> durations;  // empty: one second each
  bool cutFirstPayload = false;
};

void generatedSeeds() {
  // Starts from the generator's defaults and lets the change edit them, so each entry below states
  // only what differs.
  auto gpmf = [](uint32_t seconds, auto change) {
    clipgen::GpmfOptions o;
    o.seconds = seconds;
    change(o);
    return o;
  };
  auto same = [](auto&) {};
  clipgen::Mp4Options moovFirst;
  moovFirst.moovFirst = true;
  // Copies moovFirst after its flag is set, so this layout, like the two after it, has the "moov"
  // in front as well.
  clipgen::Mp4Options wide = moovFirst;
  wide.useCo64 = true;
  wide.videoTrackFirst = true;
  clipgen::Mp4Options runs = moovFirst;
  runs.mdatLargeSize = true;
  runs.stscRuns = {{1, 2}, {2, 1}};
  clipgen::Mp4Options noTimescale = moovFirst;
  noTimescale.timescale = 0;
  Clip clips[] = {
      {"gps5", gpmf(1, same), {}, {}},
      {"gps5-moov-first", gpmf(2, same), moovFirst, {1001, 1001}},
      {"gps9-co64-video", gpmf(1, [](auto& o) { o.gps9 = true; }), wide, {}},
      {"no-gpsu-runs", gpmf(3, [](auto& o) { o.gpsu = false; }), runs, {1000, 7, 0}},
      {"no-gps-timescale-0", gpmf(1, [](auto& o) { o.gps5 = false; }), noTimescale, {}},
      {"cut-payload", gpmf(2, same), moovFirst, {}, true},
  };
  for (Clip& c : clips) {
    clipgen::GpmfClip g = clipgen::generateGpmf(c.gpmf);
    // Cut before both writes, so the clip and the raw payload carry the same stump. Three bytes
    // are fewer than a unit's 8 header bytes.
    if (c.cutFirstPayload) g.payloads[0].resize(3);
    std::vector<uint32_t> d = c.durations;
    // Keeps the durations given and fills the missing ones with one timescale, which is one
    // second; an empty list is filled entirely. With timescale 0 the filled durations are 0 too.
    d.resize(g.payloads.size(), c.mp4.timescale);
    write("mp4", std::string(c.name) + ".mp4", clipgen::buildMp4(g.payloads, d, c.mp4));
    write("gpmf", std::string(c.name) + ".raw", g.payloads[0]);
  }
}

// Payloads with every stream kind but only a few elements each: quick to decode and write,
// so the whole-run harness gets through many more of them than of camera-sized payloads.
Bytes tinyPayload(int second) {
  using namespace clipgen;
  // The text must have exactly the 16 characters declared for GPSU below: second 0 gives
  // "240501123410.000". That holds while 10 + second has two digits.
  const std::string gpsu = "2405011234" + std::to_string(10 + second) + ".000";
  Bytes gps5 = klvU32("GPSF", 3);
  append(gps5, klv("GPSU", 'U', 16, 1, Bytes(gpsu.begin(), gpsu.end())));
  append(gps5, klvU16("GPSP", 150));
  append(gps5, klvI32("SCAL", {10000000, 10000000, 1000, 1000, 100}));
  // The last argument is the number of values per element, so these ten numbers are two records.
  // Each value has its own SCAL entry, in the same order: 473977000 / 10000000 is 47.3977.
  append(gps5,
         klvI32Elements(
             "GPS5",
             {473977000, 85431000, 500000, 1200, 130, 473977100, 85431100, 500100, 1300, 140}, 5));
  // Nine scales for the nine values of the single element below; the seventh value, 45000, over
  // its scale of 1000 is 45.
  Bytes gps9 = klvI32("SCAL", {10000000, 10000000, 1000, 1000, 100, 1, 1000, 100, 1});
  append(gps9,
         klvI32Elements("GPS9", {473977000, 85431000, 500000, 1200, 130, 8888, 45000, 150, 3}, 9));
  return container(
      "DEVC",
      {klvU32("DVID", 1),
       container("STRM", {klvText("STNM", "Accelerometer"), klvI16("SCAL", {418}),
                          klvI16Elements("ACCL", {100, -200, 4000, 101, -201, 4001}, 3)}),
       container("STRM", {klvI16("SCAL", {374}), klvI16Elements("GYRO", {1, 2, 3}, 3)}),
       container("STRM", {klvI16("SCAL", {32767}), klvI16Elements("GRAV", {0, 32767, -1}, 3)}),
       container("STRM", gps5), container("STRM", gps9)});
}

void tinySeeds() {
  std::vector<Bytes> payloads = {tinyPayload(0), tinyPayload(1), tinyPayload(2)};
  write("gpmf", "tiny.raw", payloads[0]);
  clipgen::Mp4Options o;
  write("mp4", "tiny.mp4", clipgen::buildMp4(payloads, {1001, 1001, 1001}, o));
  o.moovFirst = true;
  o.useCo64 = true;
  o.stscRuns = {{1, 2}, {2, 1}};
  // The durations are uneven on purpose of coverage: one is zero and one is far longer than the
  // others.
  write("mp4", "tiny-moov-first.mp4", clipgen::buildMp4(payloads, {1000, 0, 90000}, o));
  // Laid out as a camera writes it and cut short near its end: no complete index, the payloads
  // to be found in the media data.
  clipgen::Mp4Options camera;
  camera.filler = 24;
  const Bytes whole = clipgen::buildMp4(payloads, {1001, 1001, 1001}, camera);
  // The cut depends on the finished length, so the clip is built once whole and once more with the
  // cut set. A clip of 8000 bytes would be cut at 7000.
  camera.cutAt = whole.size() - whole.size() / 8;
  write("mp4", "tiny-cut.mp4", clipgen::buildMp4(payloads, {1001, 1001, 1001}, camera));
}

// The real recording with the bytes of other tracks left out: the "moov" stays whole, its GPMF
// track is cut to its first few samples, and their chunk offsets are moved to a new, small
// "mdat". Small seeds keep the harnesses fast.
Result<Bytes> compactRecording(const Bytes& file) {
  using namespace mp4;
  MemoryFile in(file);
  auto top =
      extractBoxes(in, {{boxType("ftyp")}, {boxType("moov")}, {boxType("moov"), boxType("trak")}});
  if (!top.ok()) return top.err();
  const BoxInfo *ftyp = nullptr, *moov = nullptr;
  for (const BoxInfo& b : top.value()) {
    // The first box of each type wins. The pointers lead into the list held by top, which must
    // stay unchanged while they are used.
    if (b.type == boxType("ftyp") && !ftyp) ftyp = &b;
    if (b.type == boxType("moov") && !moov) moov = &b;
  }
  if (!ftyp || !moov) return Error::make("no ftyp or moov");
  for (const BoxInfo& trak : top.value()) {
    if (trak.type != boxType("trak")) continue;
    // The first track with a "meta" handler decides the result: from there on every path returns,
    // and later tracks are not tried.
    auto hdlr = extractBoxesWithPayload(in, trak, {{boxType("mdia"), boxType("hdlr")}});
    if (!hdlr.ok() || hdlr.value().empty() ||
        std::get<Hdlr>(hdlr.value()[0].payload).handlerType != boxType("meta")) {
      continue;
    }
    BoxPath stbl = {boxType("mdia"), boxType("minf"), boxType("stbl")};
    auto at = [&](const char* t) {
      BoxPath p = stbl;
      p.push_back(boxType(t));
      return p;
    };
    // Only "stco" is asked for, so a track with 64-bit chunk offsets ends in the "no table" error
    // below.
    auto table = extractBoxesWithPayload(in, trak, {at("stsz"), at("stsc"), at("stco")});
    if (!table.ok()) return table.err();
    const Stsz* stsz = nullptr;
    const Stsc* stsc = nullptr;
    const Stco* stco = nullptr;
    // Positions in the input file, not in the "moov" copy; moov->offset is subtracted wherever the
    // copy is patched.
    uint64_t stcoAt = 0, stszCountAt = 0;
    for (const BoxWithPayload& b : table.value()) {
      if (auto* p = std::get_if<Stsz>(&b.payload)) {
        stsz = p;
        stszCountAt = b.info.offset + b.info.headerSize + 8;  // past version, flags and size
      }
      if (auto* p = std::get_if<Stsc>(&b.payload)) stsc = p;
      if (auto* p = std::get_if<Stco>(&b.payload)) {
        stco = p;
        stcoAt = b.info.offset + b.info.headerSize + 8;  // past version, flags and count
      }
    }
    // The chunk loop reads entries[run] from run 0 on, so an empty "stsc" has to be refused here.
    if (!stsz || !stsc || !stco || stsc->entries.empty()) return Error::make("no table");

    Bytes head(file.begin() + long(ftyp->offset), file.begin() + long(ftyp->offset + ftyp->size));
    Bytes moovBytes(file.begin() + long(moov->offset),
                    file.begin() + long(moov->offset + moov->size));
    Bytes mdat;
    // Where the first media byte lands in the output: after "ftyp", "moov" and the 8-byte "mdat"
    // header. With 24 and 5000 bytes it is 5032. The patches overwrite bytes in place and never
    // resize the "moov", so this stays valid.
    uint64_t base = head.size() + moovBytes.size() + 8;
    size_t run = 0, sample = 0;
    const uint32_t kept = std::min<uint32_t>(stsz->sampleCount, 3);
    // Writes the new sample count big-endian, 3 as 00 00 00 03. Only the count changes; the old
    // entries behind it stay, which keeps all box sizes right.
    for (int k = 0; k < 4; k++) {
      moovBytes[stszCountAt - moov->offset + size_t(k)] = uint8_t(kept >> (24 - 8 * k));
    }
    for (size_t chunk = 0; chunk < stco->chunkOffset.size() && sample < kept; chunk++) {
      // firstChunk counts from 1 and chunk from 0. With runs starting at chunks 1 and 3, the third
      // chunk (chunk == 2) gives 3 >= 3 and moves on to the second run.
      if (run + 1 < stsc->entries.size() && chunk + 1 >= stsc->entries[run + 1].firstChunk) run++;
      uint64_t bytes = 0;
      // Stops inside a chunk once enough samples are kept, so only their bytes are copied. A
      // nonzero sampleSize is common to all samples, and entrySize is then not read.
      for (uint32_t i = 0; i < stsc->entries[run].samplesPerChunk && sample < kept; i++, sample++) {
        bytes += stsz->sampleSize ? stsz->sampleSize : stsz->entrySize[sample];
      }
      uint64_t from = stco->chunkOffset[chunk];
      if (from + bytes > file.size()) return Error::make("chunk past the end");
      // Taken before the chunk is appended: with base 5032 and a first chunk of 900 bytes, the
      // second chunk is moved to 5932.
      uint32_t moved = uint32_t(base + mdat.size());
      uint64_t entry = stcoAt - moov->offset + 4 * chunk;
      for (int k = 0; k < 4; k++) moovBytes[entry + size_t(k)] = uint8_t(moved >> (24 - 8 * k));
      mdat.insert(mdat.end(), file.begin() + long(from), file.begin() + long(from + bytes));
    }
    // This order is the one base was computed for; another would make the patched offsets wrong.
    Bytes out = head;
    clipgen::append(out, moovBytes);
    clipgen::append(out, clipgen::box("mdat", mdat));
    return out;
  }
  return Error::make("no meta track");
}

// Recordings are optional: an unreadable .raw file is skipped, and a problem with karma.mp4 is
// reported and ends only this function, so the generated seeds remain and main still returns 0.
void recordedSeeds(const std::string& samples) {
  for (const auto& entry : std::filesystem::directory_iterator(samples)) {
    if (entry.path().extension() != ".raw") continue;
    Result<Bytes> raw = readAll(entry.path().string());
    if (!raw.ok()) continue;
    write("gpmf", "recorded-" + entry.path().stem().string() + ".raw", raw.value());
  }
  Result<Bytes> karma = readAll(samples + "/karma.mp4");
  if (!karma.ok()) {
    writeStderr("make_seeds: " + karma.err().message() + "\n");
    return;
  }
  Result<Bytes> compact = compactRecording(karma.value());
  if (!compact.ok()) {
    writeStderr("make_seeds: karma.mp4: " + compact.err().message() + "\n");
    return;
  }
  write("mp4", "recorded-karma.mp4", compact.value());
  // The payloads are read back from the compact copy through the extractor; if it finds no indexed
  // track there, the clip is kept without raw payloads.
  MemoryFile in(compact.value());
  Result<TrackSource> track = extractGpmfSamples(in);
  if (!track.ok() || !std::holds_alternative<IndexedTrack>(track.value())) return;
  const SampleList& payloads = std::get<IndexedTrack>(track.value()).samples;
  for (size_t i = 0; i < payloads.size() && i < 3; i++) {
    write("gpmf", "recorded-karma-" + std::to_string(i) + ".raw",
          Bytes(payloads[i].Data.begin(), payloads[i].Data.end()));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    writeStderr("usage: make_seeds SAMPLES_DIR OUT_DIR\n");
    return 2;
  }
  // The output path and both directories must be in place before any of the seed functions runs,
  // as write() creates no directories.
  g_out = argv[2];
  std::filesystem::create_directories(g_out + "/mp4");
  std::filesystem::create_directories(g_out + "/gpmf");
  generatedSeeds();
  tinySeeds();
  recordedSeeds(argv[1]);
  return 0;
}
