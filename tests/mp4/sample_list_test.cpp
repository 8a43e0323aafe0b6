#include "mp4/sample_list.hpp"

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/error.hpp"

namespace tw {
namespace {

// A sample lies within the block, to its last byte; one that starts or ends past it, or a last
// sample lengthened past it, breaks a rule of the program.
TEST(SampleList, SamplesLieWithinTheBlock) {
  const struct {
    uint64_t offset;
    uint32_t size;
    bool fits;
  } cases[] = {
      {0, 10, true},  {4, 6, true},   {10, 0, true},          {4, 7, false},
      {4, 10, false}, {11, 0, false}, {0, UINT32_MAX, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << " + " << c.size);
    SampleList samples;
    ASSERT_EQ(samples.addBytes(10), 0u);
    if (c.fits) {
      samples.addSample(c.offset, c.size, 1);
      ASSERT_EQ(samples.size(), 1u);
      EXPECT_EQ(samples[0].Data.data(), samples.bytesAt(c.offset));
      EXPECT_EQ(samples[0].Data.size(), c.size);
    } else {
      EXPECT_THROW(samples.addSample(c.offset, c.size, 1), ContractViolation);
      EXPECT_TRUE(samples.empty());
    }
  }
  SampleList samples;
  (void)samples.addBytes(10);
  EXPECT_THROW(samples.lengthenLast(1), ContractViolation);  // no sample yet
  samples.addSample(2, 5, 1);
  samples.lengthenLast(3);
  EXPECT_EQ(samples[0].Data.size(), 8u);
  EXPECT_THROW(samples.lengthenLast(1), ContractViolation);
  EXPECT_EQ(samples[0].Data.size(), 8u);
}

}  // namespace
}  // namespace tw
