#include "gpmf/track_readings.hpp"

#include <gtest/gtest.h>

#include <span>
#include <vector>

#include "gpmf/record_source.hpp"
#include "gpmf/stream_kinds.hpp"

namespace tw {
namespace {

constexpr size_t kAccl = kindIndex("ACCL");

// The runs a store hands over, each as (the reading's element count, first, end).
class Runs final : public RunReader<kAccl> {
 public:
  struct Run {
    size_t elements, first, end;
    bool operator==(const Run&) const = default;
  };
  void reading(const ReadingRun& run) override {
    got.push_back({run.reading.count, run.first, run.end});
  }
  void records(std::span<const AxisSample>) override { ADD_FAILURE() << "records made"; }
  std::vector<Run> got;
};

// Asking for no records reads nothing, also of a kind that has none; asking for records past
// the end breaks a rule of the program.
TEST(TrackReadings, AnEmptyRangeReadsNothing) {
  const TrackReadings none;
  Runs runs;
  none.runs(0, 0, &runs);
  EXPECT_TRUE(runs.got.empty());
  EXPECT_THROW(none.runs(0, 1, &runs), ContractViolation);
}

// A range of a kind's records is a run of each reading that holds some of them, with those of
// its elements, in track order; a range backwards or past the kind's records breaks a rule.
TEST(TrackReadings, ARangeIsARunOfEachReadingItTouches) {
  TrackReadings store;
  for (uint16_t elements : {3, 5, 2}) {
    StreamReading r;
    r.count = elements;
    r.fits = true;
    store.add(kAccl, r, 0);
  }
  ASSERT_EQ(store.count(kAccl), 10u);
  using Run = Runs::Run;
  const struct {
    size_t begin, end;
    std::vector<Run> runs;
  } cases[] = {
      {0, 10, {{3, 0, 3}, {5, 0, 5}, {2, 0, 2}}},
      {2, 9, {{3, 2, 3}, {5, 0, 5}, {2, 0, 1}}},
      {4, 6, {{5, 1, 3}}},
      {3, 8, {{5, 0, 5}}},
      {9, 10, {{2, 1, 2}}},
      {0, 1, {{3, 0, 1}}},
      {0, 0, {}},
      {10, 10, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.begin << " to " << c.end);
    Runs runs;
    store.runs(c.begin, c.end, &runs);
    EXPECT_EQ(runs.got, c.runs);
  }
  Runs runs;
  EXPECT_THROW(store.runs(0, 11, &runs), ContractViolation);
  EXPECT_THROW(store.runs(5, 4, &runs), ContractViolation);
  // Another kind of the same store has none of them.
  class Gps5 final : public RunReader<kindIndex("GPS5")> {
    void reading(const ReadingRun&) override { ADD_FAILURE(); }
    void records(std::span<const GPS5Sample>) override { ADD_FAILURE(); }
  } gps5;
  store.runs(0, 0, &gps5);
  EXPECT_THROW(store.runs(0, 1, &gps5), ContractViolation);
  EXPECT_TRUE(runs.got.empty());
}

}  // namespace
}  // namespace tw
