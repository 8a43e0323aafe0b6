#include "platform/large_memory.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace tw {

#if defined(__linux__)

namespace {

// Smaller blocks come from the heap, where clearing a whole huge page would cost more than
// their small pages. Above this, faulting in small pages one by one costs more: a 1.5 MB
// block taken from the heap made a 12-second clip's run 5 ms slower.
constexpr size_t kMappedMin = 256 * 1024;
constexpr size_t kHugePage = 2 * 1024 * 1024;

// Whole huge pages, so the block's last page is never shared with another block.
size_t mappedSize(size_t bytes) {
  return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

}  // namespace

void* allocateLarge(size_t bytes) {
  if (bytes < kMappedMin) return ::operator new(bytes);
  const size_t size = mappedSize(bytes);
  if (size < bytes) throw std::bad_alloc();
  // One huge page more than needed, then the ends trimmed so the block starts on a huge page.
  void* raw =
      ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
  if (aligned > start) ::munmap(raw, aligned - start);
  const uintptr_t end = start + size + kHugePage;
  if (end > aligned + size) ::munmap(reinterpret_cast<void*>(aligned + size), end - aligned - size);
  void* block = reinterpret_cast<void*>(aligned);
  // Only a hint: without transparent huge pages the block still works with small pages.
  ::madvise(block, size, MADV_HUGEPAGE);
  return block;
}

void freeLarge(void* p, size_t bytes) noexcept {
  if (p == nullptr) return;
  if (bytes < kMappedMin) {
    ::operator delete(p);
    return;
  }
  ::munmap(p, mappedSize(bytes));
}

#else

void* allocateLarge(size_t bytes) {
  return ::operator new(bytes);
}

void freeLarge(void* p, size_t) noexcept {
  ::operator delete(p);
}

#endif

void GrowingBlock::reserve(size_t bytes) {
  if (bytes <= capacity_) return;
  uint8_t* bigger = static_cast<uint8_t*>(allocateLarge(bytes));
  if (size_ > 0) std::memcpy(bigger, data_, size_);
  freeLarge(data_, capacity_);
  data_ = bigger;
  capacity_ = bytes;
}

size_t GrowingBlock::extend(size_t n) {
  if (n > std::numeric_limits<size_t>::max() - size_) throw std::bad_alloc();
  if (size_ + n > capacity_) {
    const size_t half = capacity_ / 2;
    reserve(std::max(size_ + n, capacity_ > std::numeric_limits<size_t>::max() - half
                                    ? std::numeric_limits<size_t>::max()
                                    : capacity_ + half));
  }
  const size_t at = size_;
  size_ += n;
  return at;
}

}  // namespace tw
