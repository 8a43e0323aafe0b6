// A region of a file read through a window, by a search that walks it from its start to its end
// and keeps some of its bytes as samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "mp4/sample_list.hpp"
#include "platform/error.hpp"
#include "platform/file.hpp"
#include "platform/large_memory.hpp"

namespace tw {

// The bytes of the region that were read last, read again from a place when more are wanted:
// a window of kBlock bytes and the most a search asks for at once. A region no larger than the
// window is read whole, once, into the samples' block, whose samples are then taken where they
// lie, not copied.
//
// Asked at places that only move forward, it reads each byte of the region at most
// 1 + ceil(longest / kBlock) times: a window is read again only from a place whose wanted
// bytes run past it, which lies more than kBlock past the window's start.
class RegionReader {
 public:
  static constexpr size_t kBlock = size_t(8) << 20;

  // `longest`: the most bytes from() is asked for; `smallestSample`: the fewest bytes of a
  // sample kept, which bounds the address space set aside for the samples of a large region.
  RegionReader(ReadSeeker& input, ByteRange region, SampleList& samples, size_t longest,
               size_t smallestSample);

  // The bytes from `pos` on that are held, at least min(`least`, bytes left in the region) of
  // them: read from `pos` (a window full, or to the region's end) when fewer are held. `least`
  // is at most `longest`. Valid until the next call.
  Result<std::span<const uint8_t>> from(uint64_t pos, size_t least);

  uint64_t end() const { return end_; }

  // Keeps `bytes`, held at `pos`, as a new sample of `duration`, or as more of the last sample
  // (the bytes right after it).
  void keepSample(uint64_t pos, std::span<const uint8_t> bytes, uint32_t duration);
  void keepMore(uint64_t pos, std::span<const uint8_t> bytes);

 private:
  uint8_t* data() {
    return own_ ? reinterpret_cast<uint8_t*>(own_->data()) : samples_.bytesAt(inBlock_);
  }
  // Where the sample bytes held at `pos` are in the samples' block: copied there, unless the
  // region lies in it.
  uint64_t place(uint64_t pos, std::span<const uint8_t> bytes);

  ReadSeeker& input_;
  uint64_t begin_, end_;
  SampleList& samples_;
  // The region in the samples' block (at inBlock_), or a window of its own.
  uint64_t inBlock_ = 0;
  std::unique_ptr<LargeBuffer> own_;
  size_t capacity_ = 0;
  uint64_t start_ = 0;
  size_t held_ = 0;
};

}  // namespace tw
