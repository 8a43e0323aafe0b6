#include "platform/large_memory.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace tw {

namespace {
std::atomic<size_t> hugeAsked{0};
}  // namespace

size_t hugePageBytesAsked() noexcept {
  return hugeAsked.load(std::memory_order_relaxed);
}

#if defined(__linux__)

namespace {

// Smaller blocks come from the heap, where clearing a whole huge page would cost more than
// their small pages. Above this, faulting in small pages one by one costs more: a 1.5 MB
// block taken from the heap made a 12-second clip's run 5 ms slower.
constexpr size_t kMappedMin = 256 * 1024;
constexpr size_t kHugePage = 2 * 1024 * 1024;
constexpr size_t kSmallPage = 4096;

// The part of a block of `bytes` that asks for huge pages: its whole huge pages, and the last
// one when the block fills at least half of it. A huge page touched at all is resident whole,
// so a block that reaches a little way into one (a part buffer just past 4 MiB, a table of a
// quarter megabyte) would hold up to 2 MiB it never uses.
size_t hugeSize(size_t bytes) {
  const size_t whole = bytes / kHugePage * kHugePage;
  return bytes - whole >= kHugePage / 2 ? whole + kHugePage : whole;
}

void askHugePages(void* block, size_t bytes) {
  ::madvise(block, bytes, MADV_HUGEPAGE);
  hugeAsked.fetch_add(bytes, std::memory_order_relaxed);
}

// The mapping of a block: its small pages, or its huge pages where they reach further.
size_t mappedSize(size_t bytes) {
  const size_t pages = (bytes + kSmallPage - 1) / kSmallPage * kSmallPage;
  return std::max(pages, hugeSize(bytes));
}

}  // namespace

void* allocateLarge(size_t bytes) {
  if (bytes < kMappedMin) return ::operator new(bytes);
  if (bytes > std::numeric_limits<size_t>::max() - 2 * kHugePage) throw std::bad_alloc();
  const size_t size = mappedSize(bytes);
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
  if (const size_t huge = hugeSize(bytes); huge > 0) askHugePages(block, huge);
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

void* reserveAddressSpace(size_t bytes) noexcept {
  // Committed in whole huge pages (kCommitStep).
  const size_t size = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  if (size < bytes || size > std::numeric_limits<size_t>::max() - kHugePage) return nullptr;
  // No access and no reserve: nothing is charged until a part is made writable.
  void* raw = ::mmap(nullptr, size + kHugePage, PROT_NONE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
  if (aligned > start) ::munmap(raw, aligned - start);
  const uintptr_t end = start + size + kHugePage;
  if (end > aligned + size) ::munmap(reinterpret_cast<void*>(aligned + size), end - aligned - size);
  void* block = reinterpret_cast<void*>(aligned);
  askHugePages(block, size);
  return block;
}

void commitAddressSpace(void* base, size_t from, size_t to) {
  if (::mprotect(static_cast<uint8_t*>(base) + from, to - from, PROT_READ | PROT_WRITE) != 0) {
    throw std::bad_alloc();
  }
}

void releaseAddressSpace(void* base, size_t bytes) noexcept {
  ::munmap(base, (bytes + kHugePage - 1) / kHugePage * kHugePage);
}

#else

void* allocateLarge(size_t bytes) {
  return ::operator new(bytes);
}

void freeLarge(void* p, size_t) noexcept {
  ::operator delete(p);
}

#if !defined(_WIN32)

// No reservations here (large_memory_windows.cpp has Windows'): blocks grow by moving.
void* reserveAddressSpace(size_t) noexcept {
  return nullptr;
}

void commitAddressSpace(void*, size_t, size_t) {
  throw std::bad_alloc();
}

void releaseAddressSpace(void*, size_t) noexcept {}

#endif

#endif

void GrowingBlock::reserve(size_t bytes) {
  if (bytes <= capacity_) return;
  if (bytes <= reserved_) {
    // In place, whole steps, within the reservation.
    const size_t to = std::min(reserved_, (bytes + kCommitStep - 1) / kCommitStep * kCommitStep);
    commitAddressSpace(data_, capacity_, to);
    capacity_ = to;
    return;
  }
  uint8_t* bigger = static_cast<uint8_t*>(allocateLarge(bytes));
  if (size_ > 0) std::memcpy(bigger, data_, size_);
  release();
  data_ = bigger;
  capacity_ = bytes;
  reserved_ = 0;
}

void GrowingBlock::reserveAddressSpace(size_t bytes) {
  if (bytes <= std::max(capacity_, reserved_)) return;
  if (bytes > std::numeric_limits<size_t>::max() - kCommitStep) return;
  const size_t space = (bytes + kCommitStep - 1) / kCommitStep * kCommitStep;
  void* base = tw::reserveAddressSpace(space);
  if (base == nullptr) return;
  const size_t used = (size_ + kCommitStep - 1) / kCommitStep * kCommitStep;
  if (used > 0) {
    try {
      commitAddressSpace(base, 0, used);
    } catch (...) {
      releaseAddressSpace(base, space);
      throw;
    }
    std::memcpy(base, data_, size_);
  }
  release();
  data_ = static_cast<uint8_t*>(base);
  capacity_ = used;
  reserved_ = space;
}

size_t GrowingBlock::extend(size_t n) {
  if (n > std::numeric_limits<size_t>::max() - size_) throw std::bad_alloc();
  if (size_ + n > capacity_) {
    const size_t half = capacity_ / 2;
    const size_t grown = capacity_ > std::numeric_limits<size_t>::max() - half
                             ? std::numeric_limits<size_t>::max()
                             : capacity_ + half;
    reserve(size_ + n <= reserved_ ? size_ + n : std::max(size_ + n, grown));
  }
  const size_t at = size_;
  size_ += n;
  return at;
}

void GrowingBlock::release() noexcept {
  if (reserved_ > 0) {
    releaseAddressSpace(data_, reserved_);
  } else {
    freeLarge(data_, capacity_);
  }
}

}  // namespace tw
