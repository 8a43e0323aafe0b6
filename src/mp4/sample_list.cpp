/*
 * Grows a track's byte block and its table of places separately, so bytes must be added before a
 * sample can be declared or lengthened over them.
 */
#include "mp4/sample_list.hpp"

#include <algorithm>
#include <limits>
#include <new>

#include "platform/error.hpp"

namespace tw {

void SampleList::reserve(size_t samples, uint64_t bytes) {
  // Compared by subtraction, since the sum itself could wrap and pass for a small request.
  if (samples > std::numeric_limits<size_t>::max() - places_.size()) throw std::bad_alloc();
  places_.reserve(places_.size() + samples);
  if (bytes > std::numeric_limits<size_t>::max() - bytes_.size()) throw std::bad_alloc();
  bytes_.reserve(bytes_.size() + size_t(bytes));
}

void SampleList::reserveAddressSpace(uint64_t samples, uint64_t bytes) {
  const uint64_t most = std::numeric_limits<size_t>::max();
  places_.reserveAddressSpace(size_t(std::min(samples, most)));
  bytes_.reserveAddressSpace(size_t(std::min(bytes, most)));
}

uint64_t SampleList::addBytes(uint64_t n) {
  if (n > std::numeric_limits<size_t>::max()) throw std::bad_alloc();
  return bytes_.extend(size_t(n));
}

void SampleList::addSample(uint64_t offset, uint32_t size, uint32_t duration) {
  // The first test keeps the subtraction from wrapping: in a block of 12 bytes, offset 10 with
  // size 5 fails, as 5 > 2.
  if (offset > bytes_.size() || size > bytes_.size() - offset) {
    contractViolated("a sample outside its block");
  }
  places_.push_back({offset, size, duration});
}

void SampleList::lengthenLast(uint32_t more) {
  // A last size of 4294967290 can take 5 more, not 6.
  if (places_.empty() || more > UINT32_MAX - places_.back().size ||
      places_.back().offset + places_.back().size + more > bytes_.size()) {
    contractViolated("a sample outside its block");
  }
  places_.back().size += more;
}

}  // namespace tw
