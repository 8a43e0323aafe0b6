#include "gpmf/record_source.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tw {
namespace {

// A source that keeps no readings: its records come in one run without a reading, or in none.
class Counted final : public RecordSource {
 public:
  size_t count(size_t) const override { return 10; }
  size_t withFix(size_t) const override { return 0; }

 private:
  void fillRecords(size_t, size_t, void*, size_t) const override {}
};

TEST(RecordSource, ASourceWithoutReadingsGivesOneRunOrNone) {
  const Counted source;
  const struct {
    size_t begin, end, runs;
  } cases[] = {{0, 10, 1}, {3, 4, 1}, {3, 3, 0}, {0, 0, 0}, {10, 10, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.begin << " to " << c.end);
    std::vector<ReadingRun> runs;
    source.runs(0, c.begin, c.end, [&](const ReadingRun& r) { runs.push_back(r); });
    ASSERT_EQ(runs.size(), c.runs);
    if (c.runs == 1) {
      EXPECT_EQ(runs[0].reading, nullptr);
      EXPECT_EQ(runs[0].end - runs[0].first, c.end - c.begin);
      EXPECT_EQ(runs[0].record, c.begin);
    }
  }
}

}  // namespace
}  // namespace tw
