// Memory for the few large blocks of a run: the sample bytes of the track, the buffers of the
// output files and the tables of recurring numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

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

}  // namespace tw
