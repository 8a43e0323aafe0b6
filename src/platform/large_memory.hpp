// Memory for the few large blocks of a run: the sample bytes of the track, the buffers of the
// output files and the tables of recurring numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace tw {

// An uninitialised block of `bytes`, aligned for any type; throws std::bad_alloc. On Linux a
// block of 256 KiB or more is a mapping of its own that asks for transparent huge pages, for
// each huge page it fills at least half of: the first touch of fresh memory then faults once
// per 2 MiB instead of once per 4 KiB page (on virtual machines each fault is costly), and pages
// never touched cost nothing. Elsewhere, and for smaller blocks, it is operator new.
void* allocateLarge(size_t bytes);
// Frees a block of allocateLarge, given the same size.
void freeLarge(void* p, size_t bytes) noexcept;
// The bytes that blocks and reservations asked to have in huge pages, in all since the process
// started: what the rule above gives, for tests that do not depend on the system's answer.
size_t hugePageBytesAsked() noexcept;

// Address space for a block of `bytes` that holds no memory until parts of it are committed, so
// that a block whose final size is not known can be set aside for the most it may need and
// grow in place: nullptr where there is none to be had (or the system cannot reserve without
// committing). On Linux a mapping without access, asking for transparent huge pages; on Windows
// reserved pages (VirtualAlloc), which count towards the commit charge only once committed.
void* reserveAddressSpace(size_t bytes) noexcept;
// Makes bytes [from, to) of a reservation usable, zero-filled; `from` is a multiple of
// kCommitStep. Throws std::bad_alloc when the system cannot back them.
void commitAddressSpace(void* base, size_t from, size_t to);
// Gives back a whole reservation, given the size it was made with.
void releaseAddressSpace(void* base, size_t bytes) noexcept;
// Reservations are committed in steps of this much (a huge page).
inline constexpr size_t kCommitStep = size_t(2) << 20;

// An owned, uninitialised text block that is filled in place.
class LargeBuffer {
 public:
  explicit LargeBuffer(size_t capacity)
      : data_(static_cast<char*>(allocateLarge(capacity))), capacity_(capacity) {}
  LargeBuffer(const LargeBuffer&) = delete;
  LargeBuffer& operator=(const LargeBuffer&) = delete;
  ~LargeBuffer() { freeLarge(data_, capacity_); }

  char* data() const { return data_; }
  size_t capacity() const { return capacity_; }

 private:
  char* data_;
  size_t capacity_;
};

// An owned block of bytes that grows at its end: by moving to a larger block, so pointers into
// it last only until it grows, offsets for good; or, once address space is reserved for it,
// in place up to that size. `size()` bytes are in use, and the bytes added are uninitialised
// until filled.
class GrowingBlock {
 public:
  GrowingBlock() = default;
  GrowingBlock(GrowingBlock&& other) noexcept { swap(other); }
  GrowingBlock& operator=(GrowingBlock&& other) noexcept {
    GrowingBlock gone(std::move(other));
    swap(gone);
    return *this;
  }
  ~GrowingBlock() { release(); }

  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  // The address space set aside for it (reserveAddressSpace); 0 for none.
  size_t reservedSpace() const { return reserved_; }
  // Room for `bytes` in all, exactly, so that growing to that size moves nothing.
  void reserve(size_t bytes);
  // Address space for `bytes` in all (reserveAddressSpace), so that the block grows to that size
  // in place, taking memory as it grows, a commit step at a time: a block that may grow to
  // gigabytes never holds two copies of itself. Where no address space is to be had it grows
  // as before.
  void reserveAddressSpace(size_t bytes);
  // `n` more bytes in use; returns the offset of the first of them. Grows by half again at
  // least (beyond its address space), so that growing byte by byte costs amortised constant
  // time.
  size_t extend(size_t n);
  // The first `n` bytes (no more than the size) stay in use; the room stays.
  void truncate(size_t n) { size_ = n < size_ ? n : size_; }

 private:
  void swap(GrowingBlock& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    std::swap(reserved_, other.reserved_);
  }
  void release() noexcept;
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;  // usable bytes
  size_t reserved_ = 0;  // the address space of a reservation; 0 for a block of allocateLarge
};

// A growing list of trivially copyable values in a GrowingBlock: it grows into fresh large pages
// (a list of a few megabytes costs a handful of page faults, not one per 4 KiB), by copying.
template <class T>
class LargeVector {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  // Room for `first` values is taken with the first value (none before it).
  explicit LargeVector(size_t first = 0) : first_(first) {}

  size_t size() const { return block_.size() / sizeof(T); }
  bool empty() const { return block_.size() == 0; }
  T* begin() { return reinterpret_cast<T*>(block_.data()); }
  T* end() { return begin() + size(); }
  const T* begin() const { return reinterpret_cast<const T*>(block_.data()); }
  const T* end() const { return begin() + size(); }
  T& operator[](size_t i) { return begin()[i]; }
  const T& operator[](size_t i) const { return begin()[i]; }
  T& back() { return end()[-1]; }
  void push_back(const T& v) {
    if (block_.size() == 0) block_.reserve(first_ * sizeof(T));
    const size_t at = block_.extend(sizeof(T));
    std::memcpy(block_.data() + at, &v, sizeof(T));
  }
  void pop_back() { block_.truncate(block_.size() - sizeof(T)); }
  // `n` more values, of zero bytes each, in one step.
  void appendZeroed(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    if (block_.size() == 0) block_.reserve(first_ * sizeof(T));
    const size_t at = block_.extend(n * sizeof(T));
    std::memset(block_.data() + at, 0, n * sizeof(T));
  }
  // Room for `n` values in all, exactly (GrowingBlock::reserve).
  void reserve(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    block_.reserve(n * sizeof(T));
  }
  // Address space for `n` values in all (GrowingBlock::reserveAddressSpace).
  void reserveAddressSpace(size_t n) {
    if (n <= SIZE_MAX / sizeof(T)) block_.reserveAddressSpace(n * sizeof(T));
  }
  // The values its address space holds (reserveAddressSpace); 0 for none.
  size_t reservedValues() const { return block_.reservedSpace() / sizeof(T); }
  // No values; the room stays.
  void clear() { block_.truncate(0); }

 private:
  size_t first_;
  GrowingBlock block_;
};

}  // namespace tw
