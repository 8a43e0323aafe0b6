#include "gpmf/known_units.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "gpmf/fixtures.hpp"
#include "gpmf/payload_check.hpp"
#include "gpmf/regions.hpp"
#include "support/first_search.hpp"

namespace tw {
namespace {

using namespace tw::testing;

// Whether the DEVC at `pos` of `media` is a payload as the unit reader reads it.
bool readPlainly(const Bytes& media, size_t pos) {
  const Bytes value(media.begin() + long(pos + 8),
                    media.begin() + long(pos + 8 + UnitHeader(&media[pos]).valueSize()));
  const Result<UnitList> units = readUnits(value);
  return units.ok() && units.value().end == errEOF() && holdsStream(units.value().units);
}

// Every DEVC of `media` that could be a payload, in order, asked of one memo as the search asks
// it (what is known first, the units before forgotten), each answer held to a plain read of its
// tree when `checkPlainly`.
struct MemoRun {
  size_t places = 0, payloads = 0;
  KnownUnits memo;
};
void askEveryPlace(const Bytes& media, MemoRun& run, bool checkPlainly) {
  for (size_t pos = 0; pos + 8 <= media.size(); ++pos) {
    const UnitHeader h(&media[pos]);
    if (!couldBePayload(h) || !unitFits(pos, h.valueSize(), media.size())) continue;
    SCOPED_TRACE(pos);
    run.places++;
    run.memo.forgetBefore(pos);
    const Known k = run.memo.known(pos);
    const bool payload = k != Known::kNothing
                             ? k == Known::kPayload
                             : run.memo.read(pos, {&media[pos], 8 + h.valueSize()});
    EXPECT_EQ(run.memo.known(pos), payload ? Known::kPayload : Known::kNone);
    if (checkPlainly) {
      EXPECT_EQ(payload, readPlainly(media, pos));
    }
    run.payloads += payload;
  }
}

// The memo alone (no plain reads first, as the search makes) gives each DEVC what a plain read
// of its tree gives, in regions of DEVC units nested, cut short, hidden in the values of others
// and claiming parts of their lists.
TEST(KnownUnits, ReadsEachTreeAsTheUnitReaderDoes) {
  const Bytes stream = clipgen::container("STRM", {clipgen::klvI16("SCAL", {1})});
  size_t places = 0, payloads = 0;
  for (uint64_t seed = 1; seed <= 200; ++seed) {
    Regions r(seed);
    std::vector<std::pair<std::string, Bytes>> media;
    Bytes trees = r.random(r.below(16));
    for (size_t n = 1 + r.below(6); n > 0; --n) {
      trees = cat({trees, Regions::unit("DEVC", 0, r.list(4)), r.random(r.below(3) * 4)});
    }
    media.emplace_back("trees", trees);
    const Bytes inners[] = {{}, r.fault(), stream, cat({r.hiddenHeader(), stream})};
    media.emplace_back("nested", Regions::nested(1 + r.below(60), inners[r.below(4)]));
    const size_t n = 1 + r.below(80), at = r.below(n + 1);
    const Bytes tails[] = {{}, r.fault(), stream};
    const Bytes faulty = Regions::unit("DEVC", 'c', r.fault());
    const Bytes middles[] = {{}, stream, faulty, cat({stream, faulty}), cat({faulty, stream})};
    const Bytes& tail = tails[r.below(3)];
    const Bytes& middle = middles[r.below(5)];
    media.emplace_back("hidden, the rest",
                       Regions::hidden(n, middle, at, tail, [](size_t) { return size_t(0); }));
    media.emplace_back("hidden, parts", Regions::hidden(n, middle, at, tail, [&](size_t i) {
                         return 24 * r.below(n - i) + r.below(24);
                       }));
    for (const auto& [what, bytes] : media) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ": " + what);
      MemoRun run;
      askEveryPlace(bytes, run, true);
      places += run.places;
      payloads += run.payloads;
    }
  }
  EXPECT_GT(places, 10000u);
  EXPECT_GT(payloads, 1000u);
}

// A unit met is never read again: each header is read at most twice (a unit that holds units,
// before its tree and after) and lists shared by many are crossed along the paths of the units
// known, in steps of the logarithm's order; the units before the place asked are forgotten.
TEST(KnownUnits, ReadsEachUnitOnceAndForgetsWhatIsBehind) {
  // Tails of 40 and 16 bytes, so that every hidden header's length is a multiple of 24, which
  // a structure size of 24 gives.
  const Bytes stream = clipgen::container(
      "STRM", {clipgen::klvI16("SCAL", {1}), clipgen::klv("FILL", 'b', 1, 12, Bytes(12, 0))});
  const Bytes cutShort = cat({crafted::header("XTRA", 'b', 100), Bytes(8, 0)});
  ASSERT_EQ(stream.size(), 40u);
  const size_t size = 1536 * 1024;
  enum Payloads { kAll, kNone, kTheFirst };
  const struct {
    const char* name;
    Bytes media;
    Payloads payloads;
  } cases[] = {
      // Every hidden header claims the rest of the list, which ends in a stream (or is cut
      // short); or each claims less, short of the stream, but for the first two.
      {"the rest of a list, to a stream", crafted::hidden(size, stream, false), kAll},
      {"the rest of a list cut short", crafted::hidden(size, cutShort, false), kNone},
      {"less of the list each", crafted::hidden(size, stream, true), kTheFirst},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoRun run;
    askEveryPlace(c.media, run, false);
    // Three units each 24 bytes: a raw unit, the header hidden in it, an empty unit.
    const size_t units = c.media.size() / 24 * 3;
    // Each hidden header is a place, but those that claim nothing (a third of those that
    // claim less).
    EXPECT_GE(run.places, units / 3 * 2 / 3);
    switch (c.payloads) {
      case kAll:
        EXPECT_EQ(run.payloads, run.places);
        break;
      case kNone:
        EXPECT_EQ(run.payloads, 0u);
        break;
      case kTheFirst:
        EXPECT_GE(run.payloads, 1u);
        EXPECT_LE(run.payloads, 3u);
        break;
    }
    EXPECT_LE(run.memo.headers(), 2 * units);
    EXPECT_LE(run.memo.pathSteps(), run.places * 3 * std::bit_width(run.places));
    EXPECT_LT(run.memo.size(), units / 2);
  }
  // A tree read again costs the header of its first unit, which is known; one hidden in a raw
  // unit costs the empty unit after its header and the raw unit where its list joins the known
  // ones.
  const Bytes media = crafted::hidden(4096, stream, false);
  ASSERT_EQ(UnitHeader(&media[16]).valueSize(), media.size() - 24);
  KnownUnits memo;
  ASSERT_TRUE(memo.read(0, media));
  const uint64_t headers = memo.headers();
  EXPECT_EQ(memo.known(0), Known::kPayload);
  EXPECT_TRUE(memo.read(0, media));
  EXPECT_EQ(memo.headers(), headers + 1);
  EXPECT_EQ(memo.known(16), Known::kNothing);
  EXPECT_TRUE(memo.read(16, std::span(media).subspan(16)));
  EXPECT_EQ(memo.known(16), Known::kPayload);
  EXPECT_EQ(memo.headers(), headers + 3);
}

// A DEVC of a raw unit and `leaves` empty units; the raw unit hides a DEVC header at 16 whose
// value runs from an empty unit right behind it onto the leaves, to the end.
Bytes rawAndLeaves(size_t leaves) {
  Bytes list =
      cat({clipgen::klvHeader("RAWB", 'B', 1, 16), crafted::header("DEVC", 0, 8 + 8 * leaves),
           clipgen::klvHeader("NONE", 'b', 0, 0)});
  for (size_t i = 0; i < leaves; ++i) clipgen::append(list, clipgen::klvHeader("NONE", 'b', 0, 0));
  return cat({crafted::header("DEVC", 0, list.size()), list});
}

// Once many units are known (2^16), those before the place asked are forgotten and the rest are
// kept, linked as they were: a read that crosses them reads only the header after its own, the
// one where it joins them, and those forgotten.
TEST(KnownUnits, ForgetsOnlyTheUnitsBeforeThePlace) {
  const struct {
    const char* name;
    size_t leaves;
    bool beforeTheLast;  // forgets before the last leaf, else before the raw unit
    bool forgets;
  } cases[] = {
      {"too few to forget", 40000, true, false},
      {"before the raw unit", 69999, false, true},
      {"all but the last", 69999, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes media = rawAndLeaves(c.leaves);
    ASSERT_EQ(UnitHeader(&media[0]).valueSize(), media.size() - 8);
    ASSERT_EQ(UnitHeader(&media[16]).valueSize(), media.size() - 24);
    // Known: the DEVC at 0, the raw unit at 8, the leaves from 32.
    std::vector<uint64_t> units{0, 8};
    for (size_t i = 0; i < c.leaves; ++i) units.push_back(32 + 8 * i);
    KnownUnits memo;
    ASSERT_FALSE(memo.read(0, media));
    for (const uint64_t pos : units) ASSERT_EQ(memo.known(pos), Known::kNone) << pos;
    const uint64_t at = c.beforeTheLast ? units.back() : 8;
    memo.forgetBefore(at);
    size_t kept = 0, forgottenLeaves = 0;
    for (const uint64_t pos : units) {
      const bool gone = c.forgets && pos < at;
      kept += !gone;
      forgottenLeaves += gone && pos >= 32;
      ASSERT_EQ(memo.known(pos), gone ? Known::kNothing : Known::kNone) << pos;
    }
    EXPECT_EQ(memo.size(), kept + 1);
    const uint64_t headers = memo.headers();
    EXPECT_FALSE(memo.read(16, std::span(media).subspan(16)));
    EXPECT_EQ(memo.headers(), headers + 2 + forgottenLeaves);
  }
}

}  // namespace
}  // namespace tw
