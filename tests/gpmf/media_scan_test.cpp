#include "gpmf/media_scan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "clipgen/gpmf_builder.hpp"
#include "clipgen/mp4_builder.hpp"
#include "gpmf/fixtures.hpp"

namespace tw {
namespace {

using namespace tw::testing;

// A payload of one device: a "DEVC" holding its "DVID" (when given), a name and one stream.
Bytes devc(const Bytes& device, int16_t value = 1) {
  Bytes body;
  if (!device.empty()) clipgen::append(body, clipgen::klv("DVID", 'L', 4, 1, device));
  clipgen::append(body, clipgen::klvText("DVNM", "Camera"));
  clipgen::append(body,
                  clipgen::container("STRM", {clipgen::klvI16("SCAL", {1}),
                                              clipgen::klvI16Elements("ACCL", {value, 2, 3}, 3)}));
  return clipgen::container("DEVC", body);
}

// A file of "ftyp", then an "mdat" holding `media` and running to the end of the file.
Bytes unindexed(const Bytes& media) {
  return cat({box("ftyp", cat({Bytes{'m', 'p', '4', '1'}, u32s({0})})), u32s({0}),
              Bytes{'m', 'd', 'a', 't'}, media});
}

struct Found {
  Result<GpmfTrack> track;
  std::vector<Bytes> samples;
};

Found scan(const Bytes& file) {
  MemoryFile in(file);
  Found f{findGpmfSamples(in, nullptr), {}};
  if (f.track.ok()) {
    for (const Mp4Sample s : f.track.value().samples) {
      f.samples.push_back(bytesOf(s.Data));
      EXPECT_EQ(s.Duration, 1001u);
    }
    EXPECT_EQ(f.track.value().timescale, 1000u);
    EXPECT_TRUE(f.track.value().recovered);
  }
  return f;
}

// Where `part` first lies in `file`.
size_t placeOf(const Bytes& file, const Bytes& part) {
  return size_t(std::search(file.begin(), file.end(), part.begin(), part.end()) - file.begin());
}

// A camera's clip of generated payloads, with or without video between them, cut at its index
// (at the start of "moov" and inside it) or in its media data (inside a sample, and before
// one): the payloads found are those of the samples wholly before the cut, byte for byte.
TEST(MediaScan, RecordingsCutShortGiveTheirPayloads) {
  clipgen::GpmfOptions gen;
  gen.seconds = 6;
  const std::vector<Bytes> payloads = clipgen::generateGpmf(gen).payloads;
  const std::vector<uint32_t> durations(payloads.size(), 1001);
  for (uint64_t filler : {uint64_t(0), uint64_t(5000)}) {
    clipgen::Mp4Options options;
    options.filler = filler;
    const Bytes whole = clipgen::buildMp4(payloads, durations, options);
    std::vector<size_t> starts;
    for (const Bytes& p : payloads) starts.push_back(placeOf(whole, p));
    const size_t moov = starts.back() + payloads.back().size();
    ASSERT_EQ(Bytes(whole.begin() + long(moov) + 4, whole.begin() + long(moov) + 8),
              (Bytes{'m', 'o', 'o', 'v'}));
    for (size_t cut : {moov, moov + 50, starts[4] + payloads[4].size() / 2, starts[3] - 2}) {
      SCOPED_TRACE(::testing::Message() << "filler " << filler << ", cut at " << cut);
      const Found f = scan(Bytes(whole.begin(), whole.begin() + long(cut)));
      ASSERT_TRUE(f.track.ok()) << f.track.err().message();
      size_t before = 0;
      while (before < payloads.size() && starts[before] + payloads[before].size() <= cut) before++;
      ASSERT_EQ(f.samples.size(), before);
      for (size_t i = 0; i < before; ++i) EXPECT_EQ(f.samples[i], payloads[i]) << i;
    }
  }
}

const Bytes kCamera{0, 0, 0, 1}, kDrone{1, 0, 0xE5, 0x11};

TEST(MediaScan, TheUnitsDecideWhatIsAPayload) {
  const Bytes a = devc(kCamera), a2 = devc(kCamera, 2), b = devc(kDrone), n = devc({}),
              n2 = devc({}, 2);
  const Bytes broken =
      clipgen::container("DEVC", cat({clipgen::klvHeader("STRM", 0, 1, 200), Bytes(8, 0)}));
  const Bytes noStream = clipgen::container("DEVC", {clipgen::klvText("DVNM", "Camera")});
  const Bytes empty = clipgen::klvHeader("DEVC", 0, 0, 0);
  Bytes typed = a, typedDrone = b;
  typed[4] = typedDrone[4] = 'c';
  // A value of 4n + 1 bytes, its last unit without padding, and its own padding cut off by
  // the end of the media data.
  Bytes oddBody = cat({clipgen::container("STRM", {clipgen::klvI16("SCAL", {1}),
                                                   clipgen::klvI16Elements("ACCL", {1, 2, 3}, 3)}),
                       clipgen::klvHeader("XTRA", 'c', 1, 1), Bytes{'x'}});
  const Bytes odd = cat({clipgen::klvHeader("DEVC", 0, 1, uint16_t(oddBody.size())), oddBody});
  const struct {
    const char* name;
    Bytes media;
    std::vector<Bytes> want;  // empty: nothing found
  } cases[] = {
      {"one device, payloads back to back", cat({a, a2}), {a, a2}},
      {"two devices a payload", cat({a, b, a2, b}), {cat({a, b}), cat({a2, b})}},
      {"a device seen again starts the next payload", cat({a, b, b}), {cat({a, b}), b}},
      {"no DVID is a device too", cat({n, n2, a}), {n, cat({n2, a})}},
      {"at any byte between video",
       cat({Bytes{1, 2, 3}, a, Bytes{9}, a2, Bytes(5, 0xAB)}),
       {a, a2}},
      {"another type right behind a payload", cat({a, typedDrone}), {a}},
      {"a broken tree, no stream, no value and another type are passed over",
       cat({broken, noStream, empty, typed, a}),
       {a}},
      {"a unit past the end of the media data",
       cat({a, clipgen::klvHeader("DEVC", 0, 1, 400), Bytes(100, 0)}),
       {a}},
      {"padding cut off by the end", odd, {odd}},
      {"nothing", Bytes(1000, 0x55), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Found f = scan(unindexed(c.media));
    if (c.want.empty()) {
      EXPECT_EQ(f.track.err().message(),
                "文件不完整（找不到完整的 moov box），媒体数据中也没有找到 GPMF 数据");
      continue;
    }
    ASSERT_TRUE(f.track.ok()) << f.track.err().message();
    EXPECT_EQ(f.samples, c.want);
  }
}

// Only a file without a complete moov is searched, and only in the payload of its first mdat,
// to that box's end or the file's.
TEST(MediaScan, WhereTheMediaDataIs) {
  const Bytes a = devc(kCamera), a2 = devc(kCamera, 2);
  const Bytes ftyp = box("ftyp", cat({Bytes{'m', 'p', '4', '1'}, u32s({0})}));
  const Bytes mdat64 = cat({u32s({1}), Bytes{'m', 'd', 'a', 't'}, u32s({0, 0x7FFFFFFF})});
  const Bytes video = box("trak", box("mdia", clipgen::hdlr("vide", "Video")));
  const std::string none = "未在此文件中找到 GPMF 数据轨道";
  const struct {
    const char* name;
    Bytes file;
    size_t found;  // payloads; 0: the error
    std::string error;
  } cases[] = {
      {"a 64-bit size past the end", cat({ftyp, mdat64, a, a2}), 2, ""},
      {"a whole mdat and no moov", cat({ftyp, box("mdat", cat({a, a2})), Bytes(3, 0)}), 2, ""},
      {"only the mdat's payload", cat({ftyp, box("mdat", a), box("free", a2)}), 1, ""},
      {"a moov cut off", cat({ftyp, box("mdat", a), u32s({500}), Bytes{'m', 'o', 'o', 'v'}, video}),
       1, ""},
      {"a complete moov without a GPMF track", cat({ftyp, box("mdat", a), box("moov", video)}), 0,
       none},
      {"no mdat", cat({ftyp, box("free", a)}), 0, none},
      {"an mdat without payload", cat({ftyp, u32s({100}), Bytes{'m', 'd', 'a', 't'}}), 0, none},
      {"an empty file", {}, 0, none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Found f = scan(c.file);
    if (c.found == 0) {
      EXPECT_EQ(f.track.err().message(), c.error);
    } else {
      ASSERT_TRUE(f.track.ok()) << f.track.err().message();
      EXPECT_EQ(f.samples.size(), c.found);
    }
  }
}

// A payload of about 10 MB (a "DEVC" of 255-byte elements), of the camera.
Bytes largePayload() {
  const Bytes stream =
      cat({clipgen::klv("DVID", 'L', 4, 1, kCamera),
           clipgen::container("STRM", {clipgen::klvI16("SCAL", {1}),
                                       clipgen::klvI16Elements("ACCL", {7, 8, 9}, 3)})});
  // A name that makes the value a whole number of elements; the last unit needs no padding.
  const uint16_t elements = 40000;
  size_t name = 4;
  while ((stream.size() + 8 + name + 8) % 255 != 0) name += 4;
  const Bytes body =
      cat({stream, clipgen::klvText("DVNM", std::string(name, 'n')),
           clipgen::klvHeader("XTRA", 'c', 255, elements), Bytes(255 * elements, 0x5A)});
  return cat({clipgen::klvHeader("DEVC", 0, 255, uint16_t(body.size() / 255)), body});
}

// The media data is read in blocks: a payload across two of them is found, and so is one as
// large as a unit can be, across the end of what was read.
TEST(MediaScan, PayloadsAcrossBlocks) {
  const Bytes a = devc(kCamera), a2 = devc(kCamera, 2), large = largePayload();
  ASSERT_GT(large.size(), size_t(8) << 20);
  const size_t block = size_t(8) << 20, read = block + 8 + 255 * 65535 + 3;
  Bytes media(read + large.size() + a2.size(), 0xAA);
  std::fill_n(media.begin(), block - 20, 0x55);
  std::copy(a.begin(), a.end(), media.begin() + long(block - 20));
  std::copy(large.begin(), large.end(), media.begin() + long(read - 1000));
  std::copy(a2.begin(), a2.end(), media.end() - long(a2.size()));
  const Found f = scan(unindexed(media));
  ASSERT_TRUE(f.track.ok()) << f.track.err().message();
  ASSERT_EQ(f.samples.size(), 3u);
  EXPECT_EQ(f.samples[0], a);
  EXPECT_TRUE(f.samples[1] == large);
  EXPECT_EQ(f.samples[2], a2);
}

}  // namespace
}  // namespace tw
