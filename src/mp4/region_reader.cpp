/*
 * Reads a region of a file and keeps samples from it in a list. A region that fits one window is
 * loaded whole into the list's own block, so keeping only records a place. A longer one passes
 * through a separate window whose refill overwrites earlier spans, so kept bytes are copied out.
 */
#include "mp4/region_reader.hpp"

#include <algorithm>
#include <cstring>

namespace tw {

RegionReader::RegionReader(ReadSeeker& input, ByteRange region, SampleList& samples, size_t longest,
                           size_t smallestSample)
    : input_(input), begin_(region.begin), end_(region.end), samples_(samples) {
  const uint64_t size = region.end - region.begin;
  if (size <= kBlock + longest) {
    inBlock_ = samples.addBytes(size);
    capacity_ = size_t(size);
  } else {
    // What is kept can be no more than the region, in samples no smaller than the smallest.
    samples.reserveAddressSpace(size / smallestSample, size);
    own_ = std::make_unique<LargeBuffer>(kBlock + longest);
    capacity_ = own_->capacity();
  }
}

Result<std::span<const uint8_t>> RegionReader::from(uint64_t pos, size_t least) {
  const size_t want = size_t(std::min<uint64_t>(least, end_ - pos));
  // The middle test keeps the subtraction after it from wrapping. With 50 bytes held from 100,
  // asking 30 at 130 finds 20 and refills.
  if (pos < start_ || pos - start_ > held_ || held_ - (pos - start_) < want) {
    // The whole region, when it lies in the block; else a window full from `pos`.
    const uint64_t from = own_ ? pos : begin_;
    const size_t n = size_t(std::min<uint64_t>(capacity_, end_ - from));
    if (Error err = input_.seekTo(from).err()) return err;
    if (Error err = input_.readExact({data(), n})) return err;
    start_ = from;
    held_ = n;
  }
  return std::span<const uint8_t>(data() + (pos - start_), held_ - (pos - start_));
}

uint64_t RegionReader::place(uint64_t pos, std::span<const uint8_t> bytes) {
  if (!own_) return inBlock_ + (pos - begin_);
  const uint64_t at = samples_.addBytes(bytes.size());
  std::memcpy(samples_.bytesAt(at), bytes.data(), bytes.size());
  return at;
}

void RegionReader::keepSample(uint64_t pos, std::span<const uint8_t> bytes, uint32_t duration) {
  samples_.addSample(place(pos, bytes), uint32_t(bytes.size()), duration);
}

// Without the window, the bytes must directly follow the last sample's in the file, as only its
// length grows.
void RegionReader::keepMore(uint64_t pos, std::span<const uint8_t> bytes) {
  place(pos, bytes);
  samples_.lengthenLast(uint32_t(bytes.size()));
}

}  // namespace tw
