// The memo of the media search: what reads of unit trees have learned of the units they met,
// so that no unit's tree is read twice, however the trees of units hidden in others overlap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "gpmf/unit_paths.hpp"
#include "platform/large_memory.hpp"

namespace tw {

// What is known of whether a unit's tree reads whole and is or holds a STRM (for a DEVC of
// type 0: whether it is a payload).
enum class Known : uint8_t { kNothing, kNone, kPayload };

// The units that reads of trees have met, by where they start, each with what its tree gave. A
// unit's tree depends only on where it starts, as long as the unit lies within the list around
// it, so no unit's tree is read twice: a read that reaches a known unit takes what is known. The
// reads are asked for units in the order of the media data.
//
// A read of a list that others share crosses the units already known along their paths
// (UnitPaths) without reading them, and reads a header only at the start of a list and where
// the list goes on past the end of a path: each unit's header at most four times (twice as it
// is met, if it holds units: before its tree and after; once for the list in its value; once
// for the link from it to the unit after it).
class KnownUnits {
 public:
  Known known(uint64_t pos) const;

  // Reads the tree of the unit `unit` (its header and value) at `pos`, one that holds units,
  // with what is known; whether it reads whole and is or holds a STRM.
  bool read(uint64_t pos, std::span<const uint8_t> unit);

  // Forgets the units before `pos`, which no later read reaches, once there are many.
  void forgetBefore(uint64_t pos);

  // About as many units as are known, the memo's size.
  size_t size() const { return paths_.size(); }

  // Unit headers read in all, and the work of crossing paths (UnitPaths::steps).
  uint64_t headers() const { return headers_; }
  uint64_t pathSteps() const { return paths_.steps(); }

 private:
  using Id = UnitPaths::Id;
  // How a list being read stands after a step: it goes on, ends cleanly, or fails.
  enum class ListRead : uint8_t { kGoesOn, kClean, kFaulty };
  // A unit whose tree is being read: the next unit of its value to read (`at`), whose
  // predecessor `before` (if not 0) is to be linked to it.
  struct Frame {
    uint64_t unit, at, end;
    Id before;
    bool streamKey, stream;
  };
  // The units by position, open addressing: the low 32 bits of a unit's position (its tag) come
  // with it, so that slots are told apart, and moved when the table grows, without a look at
  // the unit.
  struct Slot {
    uint32_t tag = 0;
    Id unit = 0;
  };

  Id find(uint64_t pos) const;
  bool payload(Id n) const;
  Id add(const UnitPaths::Unit& unit);
  void place(Slot s);
  size_t slotOf(uint32_t tag) const;
  void open(uint64_t at, const uint8_t* header);
  ListRead step(const uint8_t* bytes, uint64_t pos);
  ListRead follow(Frame& f, Id n);

  // Forgets first once the paths' first room is full.
  static constexpr size_t kFirstLimit = UnitPaths::kFirstRoom;

  UnitPaths paths_;
  LargeVector<Slot> slots_;
  LargeVector<Frame> frames_;
  uint64_t last_ = 0;  // the last position of a known unit
  size_t limit_ = kFirstLimit;
  uint64_t headers_ = 0;
};

inline Known KnownUnits::known(uint64_t pos) const {
  const Id n = find(pos);
  if (n == 0) return Known::kNothing;
  return payload(n) ? Known::kPayload : Known::kNone;
}

inline bool KnownUnits::payload(Id n) const {
  return !paths_.unit(n).faulty && paths_.unit(n).stream;
}

inline KnownUnits::Id KnownUnits::find(uint64_t pos) const {
  if (slots_.empty()) return 0;
  for (size_t i = slotOf(uint32_t(pos));; i = (i + 1) & (slots_.size() - 1)) {
    const Slot s = slots_[i];
    if (s.unit == 0 || (s.tag == uint32_t(pos) && paths_.unit(s.unit).pos == pos)) return s.unit;
  }
}

// Units within 64 bytes of each other, as a read meets them, lie in neighbouring slots; the
// blocks of 64 bytes are spread by Fibonacci hashing.
inline size_t KnownUnits::slotOf(uint32_t tag) const {
  const uint64_t block = ((tag >> 6) * 0x9E3779B97F4A7C15ull) >> 32;
  return size_t(block << 6 | (tag & 63)) & (slots_.size() - 1);
}

}  // namespace tw
