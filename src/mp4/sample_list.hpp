// The samples of a track: their bytes in one block, and where each one lies in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/large_memory.hpp"

namespace tw {

// One sample of the GPMF track: its bytes as stored, and its duration in track time units. A
// view into the block of the list it came from (SampleList), valid while the list lives.
struct Mp4Sample {
  std::span<const uint8_t> Data;
  uint32_t Duration = 0;
};

// The samples of a track, in track order, with their bytes in one block that the list owns (an
// hour of samples is one allocation, not thousands). Each sample is kept as its place in the
// block and its duration, 16 bytes, so a table that lists millions of small samples costs
// little beyond their bytes.
//
// Bytes come into the block one way, addBytes(); a sample is then declared over bytes in the
// block (addSample), and the last one may be lengthened over the bytes that follow it.
class SampleList {
  struct Place {
    uint64_t offset;
    uint32_t size;
    uint32_t duration;
  };

 public:
  class iterator {
   public:
    using value_type = Mp4Sample;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    iterator(const SampleList* list, size_t i) : list_(list), i_(i) {}
    Mp4Sample operator*() const { return (*list_)[i_]; }
    iterator& operator++() {
      ++i_;
      return *this;
    }
    iterator operator++(int) {
      iterator was = *this;
      ++i_;
      return was;
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.i_ == b.i_; }

   private:
    const SampleList* list_ = nullptr;
    size_t i_ = 0;
  };

  size_t size() const { return places_.size(); }
  bool empty() const { return places_.empty(); }
  Mp4Sample operator[](size_t i) const {
    const Place& p = places_[i];
    return {{bytes_.data() + p.offset, p.size}, p.duration};
  }
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, places_.size()}; }

  // Room for this many more samples and bytes, so that adding them moves nothing.
  void reserve(size_t samples, uint64_t bytes);
  // Address space for up to this many samples and bytes in all, taken as they are added: a list
  // whose size is not known ahead (a search of media data) grows in place, never holding two
  // copies of itself (GrowingBlock::reserveAddressSpace).
  void reserveAddressSpace(uint64_t samples, uint64_t bytes);
  // The address space set aside for the block's bytes (reserveAddressSpace); 0 for none.
  uint64_t reservedBytes() const { return bytes_.reservedSpace(); }
  // The samples the address space set aside for them holds; 0 for none.
  uint64_t reservedSamples() const { return places_.reservedValues(); }

  // Adds `n` bytes to the end of the block, to be filled at bytesAt() of the offset it returns.
  uint64_t addBytes(uint64_t n);
  // Adds a sample of the `size` bytes at `offset` in the block.
  void addSample(uint64_t offset, uint32_t size, uint32_t duration);
  // Makes the last sample `more` bytes longer, over the bytes that follow it in the block (it
  // stays within 2^32 - 1).
  void lengthenLast(uint32_t more);
  // Where the block's byte `offset` is, until addBytes() grows the block.
  uint8_t* bytesAt(uint64_t offset) { return bytes_.data() + offset; }

 private:
  LargeVector<Place> places_;
  GrowingBlock bytes_;
};

}  // namespace tw
