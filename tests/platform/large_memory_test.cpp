#include "platform/large_memory.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace tw {
namespace {

TEST(LargeMemory, BlocksOfEverySizeHoldTheirBytes) {
  for (size_t size : {size_t(0), size_t(1), size_t(4096), size_t(2 * 1024 * 1024 - 1),
                      size_t(2 * 1024 * 1024), size_t(3 * 1024 * 1024 + 17)}) {
    auto* p = static_cast<unsigned char*>(allocateLarge(size));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(std::max_align_t), 0u) << size;
    if (size > 0) {
      std::memset(p, 0xA5, size);
      EXPECT_EQ(p[size - 1], 0xA5);
    }
    freeLarge(p, size);
  }
}

TEST(LargeMemory, VectorAcrossTheMappedSize) {
  // Growth moves the elements from small blocks to mapped ones and back on copy.
  std::vector<uint64_t, LargeAllocator<uint64_t>> v;
  for (uint64_t i = 0; i < 1'000'000; ++i) v.push_back(i * 3);
  std::vector<uint64_t, LargeAllocator<uint64_t>> small(v.begin(), v.begin() + 10);
  v.shrink_to_fit();
  for (uint64_t i = 0; i < 1'000'000; i += 9973) ASSERT_EQ(v[i], i * 3);
  EXPECT_EQ(small[9], 27u);
}

}  // namespace
}  // namespace tw
