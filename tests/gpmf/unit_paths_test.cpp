#include "gpmf/unit_paths.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <functional>
#include <random>
#include <utility>
#include <vector>

namespace tw {
namespace {

using Id = UnitPaths::Id;

// The paths as plain links, walked unit by unit.
struct Links {
  std::vector<UnitPaths::Unit> units{UnitPaths::Unit()};
  std::vector<Id> next{0};

  UnitPaths::Crossing cross(Id n, uint64_t bound) const {
    UnitPaths::Crossing c{n, n, false};
    for (Id at = n; at != 0; c.last = at, at = next[at]) {
      if (units[at].pos >= bound) continue;
      c.lastBefore = at;
      c.stream = c.stream || units[at].stream;
    }
    return c;
  }
};

// Units added and linked in any order, as reads of lists meet them (a path grows at its end, or
// a new unit joins a path anywhere), and asked from any unit: the same answers as a walk along
// the links.
TEST(UnitPaths, CrossesPathsAsAWalkAlongTheLinksDoes) {
  for (uint64_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937_64 rng(seed);
    auto below = [&](size_t n) { return size_t(rng() % n); };
    UnitPaths paths;
    Links links;
    std::vector<Id> ends;  // units that can still be linked on
    for (int op = 0; op < 20000; ++op) {
      const size_t what = below(10);
      if (links.units.size() < 3 || what < 3) {
        const UnitPaths::Unit u{uint64_t(below(1 << 20)) * 4, uint32_t(below(64)), below(8) == 0,
                                below(6) == 0};
        const Id n = paths.add(u);
        links.units.push_back(u);
        links.next.push_back(0);
        ASSERT_EQ(n, links.units.size() - 1);
        if (!u.faulty) ends.push_back(n);
      } else if (what < 6 && !ends.empty()) {
        // Linked to a unit after it (no read steps past a faulty one).
        const size_t e = below(ends.size());
        const Id n = ends[e], next = Id(1 + below(links.units.size() - 1));
        if (links.units[next].pos <= links.units[n].pos) continue;
        paths.link(n, next);
        links.next[n] = next;
        ends.erase(ends.begin() + long(e));
      } else {
        const Id n = Id(1 + below(links.units.size() - 1));
        const uint64_t bound = links.units[n].pos + 1 + below(1 << 22);
        const UnitPaths::Crossing want = links.cross(n, bound), got = paths.cross(n, bound);
        ASSERT_EQ(got.last, want.last);
        ASSERT_EQ(got.lastBefore, want.lastBefore);
        ASSERT_EQ(got.stream, want.stream);
        EXPECT_EQ(paths.unit(n).pos, links.units[n].pos);
      }
    }
    EXPECT_EQ(paths.size(), links.units.size());
  }
}

// Crossing a path of n units costs steps of the order of log n a crossing, however the crossings
// come: a path crossed from each unit in turn to bounds that fall as they rise (as the bench's
// lists that each claim less), or from the first unit to each bound in turn, or at random.
TEST(UnitPaths, CrossingsTakeStepsOfTheLogarithmsOrder) {
  const size_t n = 1 << 16;
  std::mt19937_64 rng(3);
  const struct {
    const char* name;
    std::function<std::pair<Id, uint64_t>(size_t)> crossing;  // the i-th: from, and a bound
  } cases[] = {
      {"from each, to less",
       [&](size_t i) {
         return std::pair{Id(1 + i), 4 * (n - i / 2)};
       }},
      {"from the first, to each",
       [&](size_t i) {
         return std::pair{Id(1), 4 * (i + 1)};
       }},
      {"from the last, to the end",
       [&](size_t i) {
         return std::pair{Id(n - i), 4 * n};
       }},
      {"at random",
       [&](size_t) {
         const size_t from = rng() % n;
         return std::pair{Id(1 + from), 4 * (from + 1 + rng() % (n - from))};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UnitPaths paths;
    // A list of units 4 bytes apart, linked as a read steps along it.
    for (size_t i = 0; i < n; ++i) {
      const Id u = paths.add({4 * i, 0, false, i % 1000 == 999});
      if (i > 0) paths.link(u - 1, u);
    }
    // Each link and each crossing is a step at least: the hop to the path above counts.
    const uint64_t linking = paths.steps();
    EXPECT_LE(linking, 4 * n);
    EXPECT_GE(linking, n - 1);
    size_t crossings = 0;
    for (size_t i = 0; i < n; ++i) {
      const auto [from, bound] = c.crossing(i);
      if (paths.unit(from).pos >= bound) continue;
      crossings++;
      const UnitPaths::Crossing crossed = paths.cross(from, bound);
      ASSERT_EQ(paths.unit(crossed.lastBefore).pos,
                std::min<uint64_t>(bound - 1, 4 * (n - 1)) / 4 * 4);
      ASSERT_EQ(crossed.last, Id(n));
      // Every thousandth unit is a stream: is one of those crossed?
      const uint64_t first = paths.unit(from).pos / 4,
                     last = paths.unit(crossed.lastBefore).pos / 4;
      ASSERT_EQ(crossed.stream, (last + 1) / 1000 > first / 1000);
    }
    EXPECT_LE(paths.steps() - linking, 2 * n * 3 * std::bit_width(n));
    EXPECT_GE(paths.steps() - linking, crossings);
  }
}

}  // namespace
}  // namespace tw
