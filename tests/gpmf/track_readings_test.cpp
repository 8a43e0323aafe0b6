#include "gpmf/track_readings.hpp"

#include <gtest/gtest.h>

#include <span>

#include "gpmf/stream_kinds.hpp"

namespace tw {
namespace {

// Asking for no records reads nothing, also of a kind that has none; asking for records past
// the end, or for records of another type than the kind's, breaks a rule of the program.
TEST(TrackReadings, AnEmptyRangeReadsNothing) {
  const TrackReadings none;
  none.fill(kindIndex("ACCL"), 0, std::span<AxisSample>());
  AxisSample one[1];
  EXPECT_THROW(none.fill(kindIndex("ACCL"), 0, std::span<AxisSample>(one)), ContractViolation);
  EXPECT_THROW(none.fill(kindIndex("GPS5"), 0, std::span<AxisSample>()), ContractViolation);
}

}  // namespace
}  // namespace tw
