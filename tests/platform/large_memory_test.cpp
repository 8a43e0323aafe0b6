#include "platform/large_memory.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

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

}  // namespace
}  // namespace tw
