// The test program's operator new, which can be made to fail (FailingAllocation), and what the
// file layer does when it fails.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>

#include "platform/file.hpp"
#include "platform/fixtures.hpp"

namespace {

// Allocations left before the one that fails; negative: none fails.
std::atomic<long> g_left{-1};
std::atomic<bool> g_reached{false};
std::atomic<long> g_made{0};

void* allocate(std::size_t size) {
  if (g_left.load(std::memory_order_relaxed) >= 0) {
    g_made.fetch_add(1);
    if (g_left.fetch_sub(1) == 0) {
      g_reached = true;
      throw std::bad_alloc();
    }
  }
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

void* operator new(std::size_t size) {
  return allocate(size);
}
void* operator new[](std::size_t size) {
  return allocate(size);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}

namespace tw::testing {

FailingAllocation::FailingAllocation(long n) {
  g_reached = false;
  g_made = 0;
  g_left = n;
}
FailingAllocation::~FailingAllocation() {
  g_left = -1;
}
bool FailingAllocation::reached() const {
  return g_reached;
}
long FailingAllocation::made() const {
  return g_made;
}

}  // namespace tw::testing

namespace tw {
namespace {

namespace fs = std::filesystem;

class Allocation : public tw::testing::TempDirTest {};

// Running out of memory at any point of replacing a file (making the temporary file, writing
// it, putting it in place) leaves the old file as it was and no temporary file behind.
TEST_F(Allocation, RunningOutOfMemoryWhileReplacingAFileLeavesTheOldOne) {
  const std::string target = (dir_ / "track.json").string();
  ASSERT_FALSE(writeWholeFile(target, "old"));
  const long allocations = tw::testing::failEachAllocation(
      [&] { return writeWholeFile(target, "new text"); },
      [&](bool done) {
        EXPECT_EQ(std::distance(fs::directory_iterator(dir_), {}), 1);
        EXPECT_EQ(read(target), done ? "new text" : "old");
      });
  EXPECT_GT(allocations, 2);  // the steps got past a few allocations on their way
}

}  // namespace
}  // namespace tw
