#include "platform/large_memory.hpp"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

namespace tw {
namespace {

// Small pages up to the end where a block fills less than half of its last huge page (256 KiB
// and one byte, 4 MiB and a part's 64 bytes of room), that huge page where it fills more.
TEST(LargeMemory, BlocksOfEverySizeHoldTheirBytes) {
  for (size_t size :
       {size_t(0), size_t(1), size_t(4096), size_t(256 * 1024 + 1), size_t(2 * 1024 * 1024 - 1),
        size_t(2 * 1024 * 1024), size_t(3 * 1024 * 1024 + 17), size_t(4 * 1024 * 1024 + 64)}) {
    auto* p = static_cast<unsigned char*>(allocateLarge(size));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(std::max_align_t), 0u) << size;
    if (size > 0) {
      std::memset(p, 0xA5, size);
      EXPECT_EQ(p[size - 1], 0xA5);
    }
    freeLarge(p, size);
  }
  // A size whose pages would wrap around is refused, never a smaller block.
  for (size_t less : {size_t(0), size_t(4095), size_t(2 * 1024 * 1024)}) {
    EXPECT_THROW(allocateLarge(SIZE_MAX - less), std::bad_alloc) << less;
  }
}

#if defined(__linux__)
// Whether the mapping that holds `p` has the huge-page advice ("hg" in /proc/self/smaps).
bool advisedHuge(const void* p) {
  std::ifstream smaps("/proc/self/smaps");
  const uintptr_t at = reinterpret_cast<uintptr_t>(p);
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    uintptr_t from = 0, to = 0;
    if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR, &from, &to) == 2 &&
        line.find(' ') > line.find('-')) {
      inside = from <= at && at < to;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return (line + " ").find(" hg ") != std::string::npos;
    }
  }
  return false;
}
#endif

// A block asks for huge pages for its whole huge pages, and for the last one only where it
// fills at least half of it: a block that reaches a little way into one would hold it whole.
TEST(LargeMemory, BlocksAskForTheHugePagesTheyFill) {
  constexpr size_t kMiB = 1024 * 1024;
  const struct {
    size_t bytes, huge;
  } cases[] = {
      {1, 0},
      {256 * 1024 - 1, 0},  // from the heap
      {256 * 1024 + 1, 0},
      {kMiB - 1, 0},
      {kMiB, 2 * kMiB},
      {2 * kMiB, 2 * kMiB},
      {2 * kMiB + 1, 2 * kMiB},
      {3 * kMiB + 17, 4 * kMiB},
      {4 * kMiB + 64, 4 * kMiB},
      {5 * kMiB, 6 * kMiB},
  };
  for (const auto& c : cases) {
    const size_t before = hugePageBytesAsked();
    void* p = allocateLarge(c.bytes);
#if defined(__linux__)
    EXPECT_EQ(hugePageBytesAsked() - before, c.huge) << c.bytes;
    // Where the system has transparent huge pages, it took the advice.
    if (c.huge > 0 && std::filesystem::exists("/sys/kernel/mm/transparent_hugepage")) {
      EXPECT_TRUE(advisedHuge(p)) << c.bytes;
    }
#else
    EXPECT_EQ(hugePageBytesAsked(), before) << c.bytes;
#endif
    freeLarge(p, c.bytes);
  }
  // Address space set aside asks for huge pages for all of it.
  GrowingBlock block;
#if defined(__linux__)
  const size_t before = hugePageBytesAsked();
  block.reserveAddressSpace(5 * kMiB);
  EXPECT_EQ(hugePageBytesAsked() - before, 6 * kMiB);
  EXPECT_EQ(block.reservedSpace(), 6 * kMiB);
#else
  block.reserveAddressSpace(5 * kMiB);
#endif
}

// Grows a block step by step, filling what each step adds with a byte of its own, and checks
// after every growth that all bytes filled before are still there.
class Filling {
 public:
  explicit Filling(GrowingBlock& block) : block_(block) {}

  ::testing::AssertionResult grow(const std::vector<size_t>& steps) {
    for (size_t step : steps) {
      const size_t at = block_.extend(step);
      if (at != (ends_.empty() ? 0 : ends_.back())) {
        return ::testing::AssertionFailure() << "step " << ends_.size() << " added at " << at;
      }
      ends_.push_back(at + step);
      std::memset(block_.data() + at, fill(ends_.size() - 1), step);
      for (size_t j = 0, from = 0; j < ends_.size(); from = ends_[j++]) {
        for (size_t k = from; k < ends_[j]; k += 1 + (ends_[j] - from) / 64) {
          if (block_.data()[k] != fill(j) || block_.data()[ends_[j] - 1] != fill(j)) {
            return ::testing::AssertionFailure()
                   << "after step " << ends_.size() - 1 << ", step " << j << " lost its bytes";
          }
        }
      }
    }
    return ::testing::AssertionSuccess();
  }

 private:
  static uint8_t fill(size_t step) { return uint8_t(0x11 * (step + 1)); }
  GrowingBlock& block_;
  std::vector<size_t> ends_;
};

// A block keeps its bytes as it grows, from a single byte on, on the heap and in mappings of
// their own; and one with address space set aside grows in place within it, then beyond it.
TEST(LargeMemory, GrowingBlocksKeepTheirBytes) {
  const std::vector<size_t> steps = {1, 1, 2, 60, 4000, 300000, 3 << 20, 1, 5 << 20};
  {
    GrowingBlock block;
    EXPECT_TRUE(Filling(block).grow(steps));
  }
  {
    GrowingBlock block;
    block.reserve(1);
    EXPECT_TRUE(Filling(block).grow(steps));
  }
  {
    GrowingBlock block;
    block.reserveAddressSpace(4 << 20);
    Filling filling(block);
    EXPECT_TRUE(filling.grow({1, 1, 2, 60, 4000, 300000}));
    uint8_t* const at = block.data();
    EXPECT_TRUE(filling.grow({3 << 20, 1}));
    EXPECT_EQ(block.data(), at);
    EXPECT_TRUE(filling.grow({1 << 20}));  // past the address space
  }
  {
    // Bytes in use when address space is set aside stay; far more space than there is memory
    // costs nothing until used.
    GrowingBlock block;
    Filling filling(block);
    EXPECT_TRUE(filling.grow({1, 3}));
    block.reserveAddressSpace(size_t(1) << 40);
    EXPECT_TRUE(filling.grow({1, 5 << 20}));
  }
}

// Values appended zeroed are zero even in room that held others, as a table reuses it.
TEST(LargeMemory, VectorsAppendZeroedValues) {
  LargeVector<uint64_t> v(16);
  for (uint64_t i = 0; i < 1000; ++i) v.push_back(~i);
  v.clear();
  v.push_back(7);
  v.appendZeroed(999);
  ASSERT_EQ(v.size(), 1000u);
  EXPECT_EQ(v[0], 7u);
  for (size_t i = 1; i < v.size(); ++i) ASSERT_EQ(v[i], 0u) << i;
  v.appendZeroed(0);
  EXPECT_EQ(v.size(), 1000u);
}

// The room for the first values is taken with the first, however it is added: the values up to
// that room never move.
TEST(LargeMemory, VectorsTakeTheirFirstRoomWithTheFirstValue) {
  for (const bool zeroed : {false, true}) {
    LargeVector<uint64_t> v(4096);
    if (zeroed) {
      v.appendZeroed(1);
    } else {
      v.push_back(0);
    }
    const uint64_t* first = v.begin();
    for (uint64_t i = 1; i < 4096; ++i) v.push_back(i);
    EXPECT_EQ(v.begin(), first) << zeroed;
  }
}

}  // namespace
}  // namespace tw
