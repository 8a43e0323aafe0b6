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
// block of 256 KiB or more is a mapping of its own that asks for transparent huge pages: the
// first touch of fresh memory then faults once per 2 MiB instead of once per 4 KiB page (on
// virtual machines each fault is costly), and pages never touched cost nothing. Elsewhere, and
// for smaller blocks, it is operator new.
void* allocateLarge(size_t bytes);
// Frees a block of allocateLarge, given the same size.
void freeLarge(void* p, size_t bytes) noexcept;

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
// it last only until it grows, offsets for good. `size()` bytes are in use, and the bytes
// added are uninitialised until filled.
class GrowingBlock {
 public:
  GrowingBlock() = default;
  GrowingBlock(GrowingBlock&& other) noexcept { swap(other); }
  GrowingBlock& operator=(GrowingBlock&& other) noexcept {
    GrowingBlock gone(std::move(other));
    swap(gone);
    return *this;
  }
  ~GrowingBlock() { freeLarge(data_, capacity_); }

  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  // Room for `bytes` in all, exactly, so that growing to that size moves nothing.
  void reserve(size_t bytes);
  // `n` more bytes in use; returns the offset of the first of them. Grows by half again at
  // least, so that growing byte by byte costs amortised constant time.
  size_t extend(size_t n);

 private:
  void swap(GrowingBlock& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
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
  const T* begin() const { return reinterpret_cast<const T*>(block_.data()); }
  const T* end() const { return begin() + size(); }
  const T& operator[](size_t i) const { return begin()[i]; }
  void push_back(const T& v) {
    if (block_.size() == 0) block_.reserve(first_ * sizeof(T));
    const size_t at = block_.extend(sizeof(T));
    std::memcpy(block_.data() + at, &v, sizeof(T));
  }

 private:
  size_t first_;
  GrowingBlock block_;
};

}  // namespace tw
