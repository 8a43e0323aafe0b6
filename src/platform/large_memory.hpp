// Memory for the few large blocks of a run: the record lists of the whole track and the text
// of each output file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

namespace tw {

// An uninitialised block of `bytes`, aligned for any record; throws std::bad_alloc. On Linux a
// block of 256 KiB or more is a mapping of its own that asks for transparent huge pages: the
// first touch of fresh memory then faults once per 2 MiB instead of once per 4 KiB page (on
// virtual machines each fault is costly), and pages never touched cost nothing. Elsewhere, and
// for smaller blocks, it is operator new.
void* allocateLarge(size_t bytes);
// Frees a block of allocateLarge, given the same size.
void freeLarge(void* p, size_t bytes) noexcept;

// A standard allocator over allocateLarge, for lists that grow to many megabytes.
template <class T>
struct LargeAllocator {
  using value_type = T;
  LargeAllocator() = default;
  template <class U>
  LargeAllocator(const LargeAllocator<U>&) noexcept {}
  T* allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(allocateLarge(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) noexcept { freeLarge(p, n * sizeof(T)); }
  template <class U>
  friend bool operator==(const LargeAllocator&, const LargeAllocator<U>&) {
    return true;
  }
};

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

}  // namespace tw
