// Finding the GPMF track of an MP4 file and reading its samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "mp4/box_reader.hpp"
#include "platform/error.hpp"
#include "platform/file.hpp"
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
  // Adds a sample of `size` bytes, to be filled at bytesAt() of the offset it returns.
  uint64_t add(uint32_t size, uint32_t duration);
  // Adds `n` bytes to the block that are no sample's (yet); returns where they go.
  uint64_t addBytes(uint64_t n);
  // Adds a sample of `size` bytes already in the block at `offset`, or makes the last sample
  // `more` bytes longer over the bytes that follow it in the block (it stays within 2^32 - 1).
  void addAt(uint64_t offset, uint32_t size, uint32_t duration);
  void lengthenLast(uint32_t more);
  // Where the block's byte `offset` is until the block grows (by add() or addBytes()).
  uint8_t* bytesAt(uint64_t offset) { return bytes_.data() + offset; }

 private:
  LargeVector<Place> places_;
  GrowingBlock bytes_;
};

// A span of the file's bytes, [begin, end).
struct ByteRange {
  uint64_t begin = 0;
  uint64_t end = 0;
};

// The samples of the GPMF track and the timescale their durations count in.
struct GpmfTrack {
  SampleList samples;
  uint32_t timescale = 0;
  // A file without a complete index (no top-level moov, or one cut off by the end of the file)
  // that has media data: the payload of its first top-level mdat, cut at the end of the file,
  // where the payloads are to be found by their own structure. There are no samples then.
  std::optional<ByteRange> unindexed;
  // The samples were found in the media data of such a file.
  bool recovered = false;
};

// The first track whose handler type is "meta"; for a file without a complete moov, where its
// media data lies (`unindexed`), if it has any.
Result<GpmfTrack> extractGpmfSamples(ReadSeeker& input);

// Reads every sample that the sample table describes, in track order. A null record is a
// missing box; stco is used when both chunk offset boxes are given. A table that places a
// sample where the file has no bytes fails at that sample before any sample is read; one whose
// samples add up to more bytes than the file has (so they share bytes) fails too.
Result<SampleList> buildMp4Samples(ReadSeeker& input, const mp4::Stsz* stsz, const mp4::Stsc* stsc,
                                   const mp4::Stco* stco, const mp4::Co64* co64,
                                   const mp4::Stts* stts);

}  // namespace tw
