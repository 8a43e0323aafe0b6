// Whether the DEVC unit at a place of media data is a payload, for a search that asks at places
// in the order of the data; and where such a place can be.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "gpmf/known_units.hpp"
#include "gpmf/unit_cursor.hpp"

namespace tw {

// A DEVC unit whose tree could be a payload, as one nested in a tree can be on its own: type 0,
// a value above 0 bytes.
inline bool couldBePayload(UnitHeader h) {
  return h.keyIs("DEVC") && h.type() == 0 && h.valueSize() > 0;
}

// Reads the tree of a unit as the unit reader does, without building it: to the clean end, or to
// its first fault (a key, header or value cut short by the end of the list around it).
class PlainWalk {
 public:
  // What the read gave a DEVC unit in the tree that could be a payload, `at` bytes from where
  // the tree starts: a payload when its tree read whole holding a STRM; none when it read whole
  // without one, or was open where the tree's read failed (its own read fails the same way).
  struct Verdict {
    uint32_t at;
    bool payload;
  };

  // Whether `unit` (its header and value) reads whole and holds a STRM; `reach`: how far its
  // bytes were read. `verdicts` is filled with those of the DEVC units it read into, in order.
  bool read(std::span<const uint8_t> unit, size_t& reach, std::vector<Verdict>& verdicts);

  uint64_t headers() const { return headers_; }  // read in all

 private:
  // A unit whose value is being read: where it starts, its verdict if it is a DEVC that could be
  // a payload (else kNoVerdict), and the STRM units read before it. One stack, so that a read that
  // fails leaves nothing behind that the next does not clear.
  struct Open {
    uint32_t at, verdict, streamsBefore;
  };
  static constexpr uint32_t kNoVerdict = UINT32_MAX;
  std::vector<Open> open_;
  uint64_t headers_ = 0;
};

// Decides which DEVC units are payloads, reading each unit header of the media data a bounded
// number of times: a unit past all trees read so far has its tree read plainly (the common case:
// a payload, read once); one inside such a tree takes what that read gave it, or else is read
// with what all reads of its kind have met (KnownUnits).
class PayloadCheck {
 public:
  // Where in `bytes`, held from `pos` of the media data, the next place is at which a whole
  // header of a DEVC of type 0 starts, passing over places known to be no payload; npos if
  // nowhere.
  size_t nextPlace(uint64_t pos, std::span<const uint8_t> bytes);

  // Whether the DEVC unit `unit` (its header and value) at `pos`, one that could be a payload
  // and lies in the region, reads to the clean end holding a STRM.
  bool isPayload(uint64_t pos, std::span<const uint8_t> unit);

  // What is known, without reading, of whether the DEVC unit at `pos` is a payload. Asked in the
  // order of the media data (the same place may be asked again).
  Known known(uint64_t pos);

  uint64_t plainHeaders() const { return plain_.headers(); }
  uint64_t keptHeaders() const { return known_.headers(); }
  uint64_t pathSteps() const { return known_.pathSteps(); }
  size_t mostKnownUnits() const { return mostKnown_; }  // the memo's largest size

 private:
  PlainWalk plain_;
  // The last plain read: from where, how far, what it gave, and its verdicts (the next to look
  // at).
  uint64_t walkedFrom_ = 0, walked_ = 0;
  bool walkedPayload_ = false;
  std::vector<PlainWalk::Verdict> verdicts_;
  size_t nextVerdict_ = 0;
  KnownUnits known_;
  size_t mostKnown_ = 0;
};

}  // namespace tw
