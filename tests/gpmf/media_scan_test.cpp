#include "gpmf/media_scan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "clipgen/gpmf_builder.hpp"
#include "clipgen/mp4_builder.hpp"
#include "gpmf/fixtures.hpp"
#include "gpmf/regions.hpp"
#include "support/first_search.hpp"

namespace tw {
namespace {

using namespace tw::testing;

struct Found {
  Result<SampleList> track;
  std::vector<Bytes> samples;
};

// The payloads found in `media`, the whole of a file's media data.
Found search(const Bytes& media) {
  MemoryFile in(media);
  Found f{findPayloadsInMediaData(in, ByteRange{0, media.size()}, nullptr), {}};
  if (f.track.ok()) f.samples = foundPayloads(f.track.value());
  return f;
}

const Bytes kDrone{1, 0, 0xE5, 0x11};

// `unit` in the value of a tree that is no payload (it holds no stream), in elements of 255
// bytes, for units larger than a value of single bytes holds.
Bytes hiddenLarge(const Bytes& unit) {
  Bytes value = unit;
  while (value.size() % 255 != 0 || (8 + value.size()) % 64 != 0) value.push_back(0);
  return clipgen::container("DEVC",
                            {clipgen::klv("RAWB", 'B', 255, uint16_t(value.size() / 255), value)});
}

TEST(MediaScan, TheUnitsDecideWhatIsAPayload) {
  const Bytes a = devc(kCamera), a2 = devc(kCamera, 2), b = devc(kDrone), n = devc({}),
              n2 = devc({}, 2);
  const Bytes broken =
      clipgen::container("DEVC", cat({clipgen::klvHeader("STRM", 0, 1, 200), Bytes(8, 0)}));
  const Bytes noStream = clipgen::container("DEVC", {clipgen::klvText("DVNM", "Camera")});
  const Bytes empty = clipgen::klvHeader("DEVC", 0, 0, 0);
  const Bytes smallest = clipgen::container("DEVC", clipgen::klvHeader("STRM", 0, 0, 0));
  Bytes typed = a, typedDrone = b;
  typed[4] = typedDrone[4] = 'c';
  // A value of 4n + 1 bytes, its last unit without padding, and its own padding cut off by
  // the end of the media data.
  Bytes oddBody = cat({clipgen::container("STRM", {clipgen::klvI16("SCAL", {1}),
                                                   clipgen::klvI16Elements("ACCL", {1, 2, 3}, 3)}),
                       clipgen::klvHeader("XTRA", 'c', 1, 1), Bytes{'x'}});
  const Bytes odd = cat({clipgen::klvHeader("DEVC", 0, 1, uint16_t(oddBody.size())), oddBody});
  // Units that end in a key cut short, 1 to 3 bytes where a key should start: the device's, or
  // its stream's.
  auto cutKey = [](size_t left, bool inStream) {
    const Bytes cut(left, 'K');
    const Bytes stream =
        clipgen::container("STRM", cat({clipgen::klvI16("SCAL", {1}), inStream ? cut : Bytes()}));
    return clipgen::container(
        "DEVC", cat({clipgen::klv("DVID", 'L', 4, 1, kCamera), stream, inStream ? Bytes() : cut}));
  };
  // In the value of a tree that is no payload (it holds no stream).
  auto hidden = [](const Bytes& unit) {
    return clipgen::container("DEVC", {clipgen::klv("RAWB", 'B', 1, uint16_t(unit.size()), unit)});
  };
  // A DEVC in a tree that is no payload, whose header's last three bytes begin a payload: its
  // structure size 'D' and repeat "EV" make a value of 1,207,000 bytes, which begins with the
  // payload's "C", 0 and size, and then holds a unit cut short (the payload's DVID as a header).
  Bytes inHeader = cat({Bytes{'D', 'E', 'V', 'C', 0}, a});
  inHeader.resize(8 + 68 * 0x4556, 0);
  // A DEVC of type 'D' whose header ends in a payload's key: the tree of a DEVC hidden in a value
  // reads it (its value, 69 × 0x5643 bytes, begins with the rest of the payload's header) and
  // learns that it is none; the payload 4 bytes on is still looked at.
  Bytes typedD = cat({Bytes{'D', 'E', 'V', 'C'}, a});
  typedD.resize(8 + 69 * 0x5643 + 1, 0);
  // Two devices whose DVID follows a name of 3 bytes and its padding.
  auto named = [](const Bytes& device, int16_t value) {
    return clipgen::container(
        "DEVC", {clipgen::klvText("DVNM", "GoP"), clipgen::klv("DVID", 'L', 4, 1, device),
                 clipgen::container("STRM", {clipgen::klvI16("SCAL", {1}),
                                             clipgen::klvI16Elements("ACCL", {value, 2, 3}, 3)})});
  };
  const Bytes c = named(kCamera, 1), c2 = named(kCamera, 2), d = named(kDrone, 1);
  // A nested unit of another key (type 0) whose own units end in a key cut short.
  const Bytes nestedCut = clipgen::container(
      "DEVC", {clipgen::container("STRM", {clipgen::klvI16("SCAL", {1}),
                                           clipgen::klvI16Elements("ACCL", {1, 2, 3}, 3)}),
               clipgen::container("XTRA", {clipgen::klvText("DVNM", "ab"), Bytes{'K', 'K'}})});
  const struct {
    const char* name;
    Bytes media;
    std::vector<Bytes> want;  // empty: nothing found
  } cases[] = {
      {"one device, payloads back to back", cat({a, a2}), {a, a2}},
      {"two devices a payload", cat({a, b, a2, b}), {cat({a, b}), cat({a2, b})}},
      {"a device's DVID after a padded name", cat({c, d, c2, d}), {cat({c, d}), cat({c2, d})}},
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
      {"the smallest payloads, the last at the end",
       cat({smallest, smallest}),
       {smallest, smallest}},
      {"units ending in a key cut short are none",
       cat({cutKey(1, false), cutKey(2, false), cutKey(3, false), cutKey(1, true), cutKey(3, true),
            a}),
       {a}},
      {"nor are they in the value of another",
       cat({hidden(cutKey(2, false)), hidden(cutKey(2, true)), hidden(a)}),
       {a}},
      {"a payload that starts in the header of a DEVC passed over",
       clipgen::container("DEVC", inHeader),
       {a}},
      {"a payload that starts in the header of a DEVC of another type known to be none",
       hiddenLarge(clipgen::container("DEVC", typedD)),
       {a}},
      {"a nested unit of another key that reads short", cat({nestedCut, a}), {a}},
      {"nothing", Bytes(1000, 0x55), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Found f = search(c.media);
    if (c.want.empty()) {
      EXPECT_EQ(f.track.err().message(),
                "文件不完整（找不到完整的 moov box），媒体数据中也没有找到 GPMF 数据");
      continue;
    }
    ASSERT_TRUE(f.track.ok()) << f.track.err().message();
    EXPECT_EQ(f.samples, c.want);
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
  const Found f = search(media);
  ASSERT_TRUE(f.track.ok()) << f.track.err().message();
  ASSERT_EQ(f.samples.size(), 3u);
  EXPECT_EQ(f.samples[0], a);
  EXPECT_TRUE(f.samples[1] == large);
  EXPECT_EQ(f.samples[2], a2);
}

// The search finds what the search as first written finds, byte for byte, in regions made to
// hold DEVC units in every way they can be met: nested, cut short, without a stream, hidden in
// the values of others, claiming the rest of a list or parts of it, among real payloads and
// random bytes, cut at any place.
TEST(MediaScan, FindsWhatTheFirstSearchFound) {
  const std::vector<Bytes> recorded = clipgen::splitPayloads(readRecording("hero11.raw"));
  ASSERT_EQ(recorded.size(), 11u);
  const Bytes stream = clipgen::container("STRM", {clipgen::klvI16("SCAL", {1})});
  int regions = 0, found = 0;
  auto check = [&](const Bytes& media, const std::string& name) {
    SCOPED_TRACE(name);
    const std::vector<Bytes> want = firstSearch(media);
    const Found f = search(media);
    regions++;
    if (want.empty()) {
      EXPECT_FALSE(f.track.ok());
      return;
    }
    ASSERT_TRUE(f.track.ok()) << f.track.err().message();
    EXPECT_EQ(f.samples, want);
    found += int(want.size());
  };
  for (uint64_t seed = 1; seed <= 300; ++seed) {
    Regions r(seed);
    const std::string name = "seed " + std::to_string(seed);
    // Trees of devices, streams and values; some faulty, some hiding headers.
    Bytes media = r.random(r.below(16));
    for (size_t n = 1 + r.below(6); n > 0; --n) {
      media = cat({media, Regions::unit("DEVC", 0, r.list(4)), r.random(r.below(3) * 4)});
    }
    check(media, name + ": trees");
    check(Bytes(media.begin(), media.begin() + long(r.below(media.size() + 1))),
          name + ": trees, cut");
    // Real payloads among random bytes, in a failing tree, hidden in a value, cut anywhere.
    const Bytes& real = recorded[r.below(recorded.size())];
    const Bytes& real2 = recorded[r.below(recorded.size())];
    media = cat({r.random(r.below(64)), real, r.random(r.below(8)), real2,
                 Regions::unit("DEVC", 0, cat({real, r.fault()})),
                 Regions::unit("DEVC", 0, cat({Regions::unit("RAWB", 'B', real), r.fault()})),
                 Regions::nested(1 + r.below(8), cat({real2, r.fault()})), r.random(r.below(64))});
    check(media, name + ": recorded");
    media.resize(r.below(media.size() + 1));
    check(media, name + ": recorded, cut");
    // Chains of nested units, holding nothing, a fault, a stream or a real payload.
    const Bytes inners[] = {{}, r.fault(), stream, real, cat({r.hiddenHeader(), stream})};
    media = cat({r.random(r.below(9)),
                 Regions::nested(1 + r.below(200), inners[r.below(std::size(inners))])});
    check(media, name + ": nested");
    media.resize(media.size() - r.below(std::min<size_t>(media.size(), 40)));
    check(media, name + ": nested, cut");
    // Headers hidden in the values of a tree, claiming the rest of its list (which fails, or
    // holds no stream, or holds one) or parts of it, each its own part; a stream or a faulty
    // unit among the units claimed.
    const size_t n = 1 + r.below(120), at = r.below(n + 1);
    const Bytes tails[] = {{}, r.fault(), stream};
    const Bytes& tail = tails[r.below(std::size(tails))];
    const Bytes faulty = Regions::unit("DEVC", 'c', r.fault());
    const Bytes middles[] = {{}, stream, faulty, cat({stream, faulty}), cat({faulty, stream})};
    const Bytes& middle = middles[r.below(std::size(middles))];
    const std::vector<std::pair<Bytes, std::string>> hidden = {
        {Regions::hidden(n, middle, at, tail, [](size_t) { return size_t(0); }), "the rest"},
        {Regions::hidden(n, middle, at, tail,
                         [&](size_t i) { return 24 * std::min(i, n - 1 - i); }),
         "parts, each shorter"},
        {Regions::hidden(n, middle, at, tail, [&](size_t i) { return 24 * r.below(n - i); }),
         "parts"},
        {Regions::hidden(n, middle, at, tail,
                         [&](size_t i) { return 24 * r.below(n - i) + r.below(24); }),
         "parts, ending anywhere"},
    };
    for (const auto& [bytes, what] : hidden) check(bytes, name + ": hidden, " + what);
  }
  EXPECT_GT(found, 1000);
  EXPECT_EQ(regions, 300 * 10);
}

// The media data is read a buffer full at a time (8 MiB and the largest unit) when it is larger:
// a payload whose header is the last whole one in what was read is found, and so is one that
// starts in the last 7 bytes, whose header is read with the next buffer full.
TEST(MediaScan, PayloadsAtTheEndOfWhatIsRead) {
  const Bytes a = devc(kCamera);
  const size_t read = (size_t(8) << 20) + 8 + 255 * 65535 + 3;
  for (size_t before : {8, 7, 6, 1}) {
    SCOPED_TRACE(before);
    Bytes media(read + 4096, 0x55);
    std::copy(a.begin(), a.end(), media.begin() + long(read - before));
    const Found f = search(media);
    ASSERT_TRUE(f.track.ok()) << f.track.err().message();
    EXPECT_EQ(f.samples, std::vector<Bytes>{a});
  }
}

// A region of many DEVC headers hidden in the values of a tree, each claiming the rest of its
// list, which holds a stream but fails at a faulty unit; and real payloads hidden among them.
// The search finds the payloads, though what it learns of the units it reads grows past what it
// keeps and is gathered again as it goes on: the units after the faulty one, read first
// through a header that jumps there, stay out of reach of the lists that meet the fault.
TEST(MediaScan, ManyHiddenHeadersAndPayloadsAmongThem) {
  const std::vector<Bytes> recorded = clipgen::splitPayloads(readRecording("hero11.raw"));
  auto fits = [](size_t length) {
    return Regions::header("DEVC", 0, length) != clipgen::klvHeader("DEVC", 0, 255, 65535) ||
           length == 255 * 65535;
  };
  // The list in places of 64 bytes: a raw unit hiding a header whose value jumps to the units
  // after the faulty one, and fails among them; many raw units hiding headers, a few holding
  // payloads; the faulty unit; 20 units of no meaning; a stream, 80 bytes.
  std::vector<Bytes> want;
  std::vector<size_t> places;  // which payload starts there (from 1); 0: none
  size_t afterFault = 0, listEnd = 0;
  for (size_t count = 40000;; ++count) {
    want.clear();
    places.assign(1, 0);
    while (places.size() < count) {
      if (places.size() % 4000 != 2000) {
        places.push_back(0);
        continue;
      }
      want.push_back(recorded[want.size() % recorded.size()]);
      places.push_back(want.size());
      places.resize(places.size() + (8 + want.back().size() + 63) / 64 - 1, SIZE_MAX);
    }
    afterFault = places.size() + 1;
    listEnd = 64 * (afterFault + 20) + 80;
    if (fits(64 * afterFault - 24) && fits(64 * afterFault + 632) && fits(listEnd)) break;
  }
  Bytes list = cat({clipgen::klvHeader("RAWB", 'B', 1, 56),
                    Regions::header("DEVC", 0, 64 * afterFault + 632),
                    Regions::header("JUMP", 'b', 64 * afterFault - 24), Bytes(40, 0)});
  list.reserve(listEnd);
  for (size_t i = 1; i < places.size(); ++i) {
    if (places[i] == 0) {
      clipgen::append(list, clipgen::klvHeader("RAWB", 'B', 1, 8));
      clipgen::append(list, Regions::header("DEVC", 0, listEnd - (64 * i + 16)));
      clipgen::append(list, clipgen::klvHeader("NONE", 'b', 1, 40));
      list.resize(list.size() + 40, 0);
    } else if (places[i] != SIZE_MAX) {
      const Bytes& payload = want[places[i] - 1];
      const size_t size = 64 * ((8 + payload.size() + 63) / 64);
      clipgen::append(list, clipgen::klvHeader("RAWB", 'B', 1, uint16_t(size - 8)));
      clipgen::append(list, payload);
      list.resize(list.size() + size - 8 - payload.size(), 0);
    }
  }
  clipgen::append(list, cat({clipgen::klvHeader("DEVC", 'c', 1, 56),
                             clipgen::klvHeader("XTRA", 'b', 1, 100), Bytes(48, 0)}));
  for (int i = 0; i < 20; ++i) {
    clipgen::append(list, cat({clipgen::klvHeader("NONE", 'b', 1, 56), Bytes(56, 0)}));
  }
  clipgen::append(list,
                  clipgen::container("STRM", {clipgen::klvI16("SCAL", {1}),
                                              clipgen::klv("FILL", 'b', 1, 52, Bytes(52, 0))}));
  ASSERT_EQ(list.size(), listEnd);
  want.push_back(recorded.back());
  const Found f = search(cat({Regions::header("DEVC", 0, listEnd), list, want.back()}));
  ASSERT_TRUE(f.track.ok()) << f.track.err().message();
  EXPECT_EQ(f.samples, want);
}

// Each payload and each tree of nested units is read once, plainly; DEVC headers hidden in
// values cost at most two headers read per 8 bytes, one look per hidden header, and steps along
// the paths of known units of the logarithm's order a look; places known to be no payload are
// passed over (a tree nested 65,000 deep takes a handful of looks).
TEST(MediaScan, WorkOnCraftedRegionsIsBounded) {
  const Bytes cutShort = crafted::header("XTRA", 'b', 100);
  const size_t kb512 = 512 * 1024;
  std::mt19937_64 rng(1);
  Bytes random(kb512);
  for (uint8_t& x : random) x = uint8_t(rng());
  Bytes payloads;
  for (int i = 0; i < 600; ++i) clipgen::append(payloads, devc(kCamera, int16_t(i)));
  // A tree that fails, holding a payload of two nested DEVC units and a device more after it:
  // the verdicts of the units jumped over are passed to reach the device's.
  const Bytes nestedPayload = clipgen::container("DEVC", cat({devc(kCamera), devc(kCamera, 2)}));
  const Bytes failing =
      clipgen::container("DEVC", cat({nestedPayload, devc(kDrone), Bytes{'K', 'K'}}));
  // Trees of hidden headers 8 bytes apart, whose units the memo can forget as it goes.
  Bytes trees;
  while (trees.size() < 3 * kb512) {
    clipgen::append(trees, cat({crafted::hidden(4096, cutShort, false), Bytes(8, 0)}));
  }
  const struct {
    const char* name;
    Bytes media;
    bool plain;  // read in plain reads only
  } cases[] = {
      {"payloads back to back", payloads, true},
      {"random bytes", random, true},
      {"nested DEVC units", crafted::nested(kb512, {}), true},
      {"nested DEVC units, the innermost cut short", crafted::nested(kb512, cutShort), true},
      {"hidden DEVC headers claiming the rest of a list cut short",
       crafted::hidden(kb512, cutShort, false), false},
      {"hidden DEVC headers claiming less of the list", crafted::hidden(kb512, {}, true), false},
      {"a payload and a device more in a tree that fails", failing, true},
      {"trees of hidden DEVC headers", trees, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes media = cat({c.media, devc(kCamera)});
    MemoryFile in(media);
    ScanCounts counts;
    const Result<SampleList> found =
        findPayloadsInMediaData(in, ByteRange{0, media.size()}, nullptr, &counts);
    ASSERT_TRUE(found.ok());
    const size_t n = found.value().size();
    // A payload of one device takes two looks: its own, and one at the next for a device more.
    EXPECT_LE(counts.looks, media.size() / 24 + 2 * n);
    EXPECT_LE(counts.plainHeaders + counts.keptHeaders, media.size() / 4);
    EXPECT_LE(counts.pathSteps, counts.looks * 2 * std::bit_width(media.size() / 24));
    if (c.plain) {
      EXPECT_EQ(counts.keptHeaders, 0u);
      EXPECT_EQ(counts.pathSteps, 0u);
    }
    // What lies behind is forgotten once the memo holds 2^16 units.
    EXPECT_LT(counts.mostKnownUnits, size_t(1) << 17);
  }
  // Five units a payload, each read once.
  MemoryFile in(payloads);
  ScanCounts counts;
  ASSERT_TRUE(findPayloadsInMediaData(in, ByteRange{0, payloads.size()}, nullptr, &counts).ok());
  EXPECT_EQ(counts.plainHeaders, 5u * 600);
  EXPECT_EQ(counts.looks, 2u * 600);
}

// Progress is reported at the start, each time the search has come another 8 MiB, and at the
// end, so that the console's line moves steadily through a large file.
TEST(MediaScan, ReportsProgressEvery8MiB) {
  constexpr size_t kMiB = 1024 * 1024;
  // A DEVC header claiming more than the region every 4 KiB: the search stops at each one.
  Bytes media(40 * kMiB + 123, 0);
  for (size_t at = 0; at + 8 <= media.size(); at += 4096) {
    const Bytes h = clipgen::klvHeader("DEVC", 0, 255, 65535);
    std::copy(h.begin(), h.end(), media.begin() + long(at));
  }
  MemoryFile in(media);
  std::vector<std::pair<uint64_t, uint64_t>> reports;
  const Result<SampleList> found = findPayloadsInMediaData(
      in, ByteRange{0, media.size()},
      [&](uint64_t done, uint64_t total) { reports.emplace_back(done, total); });
  EXPECT_FALSE(found.ok());
  ASSERT_EQ(reports.size(), 2u + 40 / 8);
  EXPECT_EQ(reports.front(), std::make_pair(uint64_t(0), uint64_t(media.size())));
  EXPECT_EQ(reports.back(), std::make_pair(uint64_t(media.size()), uint64_t(media.size())));
  for (size_t i = 1; i + 1 < reports.size(); ++i) {
    EXPECT_GE(reports[i].first - reports[i - 1].first, 8 * kMiB) << i;
    EXPECT_LE(reports[i].first - reports[i - 1].first, 8 * kMiB + 4096) << i;
  }
}

// A region too large to be read whole grows the samples' block within address space set aside
// for all it may keep, so that it is never copied as it grows.
TEST(MediaScan, ALargeRegionReservesWhatItMayKeep) {
  const Bytes a = devc(kCamera);
  Bytes media((size_t(8) << 20) + 8 + 255 * 65535 + 3 + 4096, 0x55);
  std::copy(a.begin(), a.end(), media.end() - long(a.size()));
  const Found f = search(media);
  ASSERT_TRUE(f.track.ok()) << f.track.err().message();
  EXPECT_EQ(f.samples, std::vector<Bytes>{a});
#if defined(__linux__) || defined(_WIN32)
  EXPECT_GE(f.track.value().reservedBytes(), media.size());
  // As many samples as the smallest payloads fill it with, and not twice as many.
  EXPECT_GE(f.track.value().reservedSamples(), media.size() / 16);
  EXPECT_LT(f.track.value().reservedSamples(), media.size() / 8);
#endif
}

// On regions too large for the first search's usual ones, so that the memo forgets what lies
// behind (past 2^16 known units) and, for the largest, the region is read through a window: the
// same samples as the first search.
TEST(MediaScan, FindsWhatTheFirstSearchFoundInLargeRegions) {
  const Bytes stream = clipgen::container("STRM", {clipgen::klvI16("SCAL", {1})});
  for (const size_t target : {size_t(3) << 20, size_t(27) << 20}) {
    for (uint64_t seed = 1; seed <= (target > (size_t(8) << 20) ? 2u : 6u); ++seed) {
      Regions r(seed * 1000 + target);
      Bytes media;
      while (media.size() < target) {
        const size_t n = 1 + r.below(60), at = r.below(n + 1);
        const Bytes tails[] = {{}, r.fault(), stream};
        const Bytes faulty = Regions::unit("DEVC", 'c', r.fault());
        const Bytes middles[] = {{}, stream, faulty, cat({stream, faulty})};
        switch (r.below(4)) {
          case 0:
            clipgen::append(media, Regions::unit("DEVC", 0, r.list(4)));
            break;
          case 1:
            clipgen::append(media,
                            Regions::nested(1 + r.below(30), r.chance(50) ? stream : r.fault()));
            break;
          default:
            clipgen::append(media, Regions::hidden(n, middles[r.below(4)], at, tails[r.below(3)],
                                                   [&](size_t i) {
                                                     return 24 * r.below(n - i) + r.below(24);
                                                   }));
        }
        clipgen::append(media, r.random(r.below(3) * 4 + (r.chance(5) ? 1 : 0)));
      }
      SCOPED_TRACE("size " + std::to_string(media.size()) + ", seed " + std::to_string(seed));
      MemoryFile in(media);
      ScanCounts counts;
      const Result<SampleList> got =
          findPayloadsInMediaData(in, ByteRange{0, media.size()}, nullptr, &counts);
      ASSERT_TRUE(got.ok()) << got.err().message();
      EXPECT_EQ(foundPayloads(got.value()), firstSearch(media));
      EXPECT_GT(counts.keptHeaders, 65536u);  // past the memo's first room
    }
  }
}

}  // namespace
}  // namespace tw
