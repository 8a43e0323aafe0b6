#include "gpmf/record_source.hpp"

#include <gtest/gtest.h>

#include <span>
#include <vector>

#include "gpmf/fixtures.hpp"

namespace tw {
namespace {

using namespace tw::testing;

constexpr size_t kAccl = kindIndex("ACCL");

// What a reader was handed: the records, and the size of each batch.
class Kept final : public RecordReader<kAccl> {
 public:
  void records(std::span<const AxisSample> run) override {
    batches.push_back(run.size());
    list.insert(list.end(), run.begin(), run.end());
  }
  std::vector<size_t> batches;
  RecordList<AxisSample> list;
};

// A reading's run reaches a reader as the records its row makes of the run's elements, in
// order, in batches as full as the reader's room allows, whatever the run's bounds.
TEST(RecordReader, AReadingsRunIsTheRecordsItsRowMakes) {
  std::vector<int16_t> values;
  for (int i = 0; i < 3 * 600; ++i) values.push_back(int16_t(i * 37 - 30000));
  const Bytes payload = clipgen::container(
      "STRM", {clipgen::klvI16("SCAL", {7}), clipgen::klvI16Elements("ACCL", values, 3)});
  const Result<PayloadReadings> read = readSamplePayload(payload, 1000, 1001, 5);
  ASSERT_TRUE(read.ok());
  const StreamReading& r = *read.value().kinds[kAccl];
  const RecordList<AxisSample> all = recordsOf(std::get<kAccl>(kStreamKinds), r);
  ASSERT_EQ(all.size(), 600u);
  const struct {
    size_t first, end;
    std::vector<size_t> batches;
  } cases[] = {{0, 600, {256, 256, 88}}, {255, 257, {2}},   {599, 600, {1}},
               {100, 356, {256}},        {344, 600, {256}}, {3, 3, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.first << " to " << c.end);
    Kept kept;
    kept.reading(ReadingRun{r, c.first, c.end});
    EXPECT_EQ(kept.batches, c.batches);
    ASSERT_EQ(kept.list.size(), c.end - c.first);
    for (size_t i = 0; i < kept.list.size(); ++i) {
      const AxisSample &got = kept.list[i], &want = all[c.first + i];
      ASSERT_TRUE(got.CTS == want.CTS && got.Time == want.Time && got.X == want.X &&
                  got.Y == want.Y && got.Z == want.Z)
          << i;
    }
  }
}

}  // namespace
}  // namespace tw
