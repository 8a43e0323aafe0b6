// The layout of GPMF units, written once: a unit's header, the length of its value and of its
// padding, which units hold units, and how a list of units ends. Every reader of units in the
// program walks them with a UnitCursor; the clip generator writes them with the same functions.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "platform/byte_reader.hpp"
#include "platform/error.hpp"

namespace tw {

// A unit is an 8-byte header (a 4-byte key, a type, a structure size and a repeat count of 16
// bits, big-endian), a value of structure size × repeat bytes, and padding to a multiple of 4.
inline constexpr size_t kUnitHeaderSize = 8;
inline constexpr size_t kLargestUnitValue = size_t(255) * 65535;

constexpr size_t unitValueSize(uint8_t structSize, uint16_t repeat) {
  return size_t(structSize) * repeat;
}
// The padding after a value of `length` bytes.
constexpr size_t unitPadding(size_t length) {
  return (4 - length % 4) % 4;
}
// A unit's bytes with its padding, for a value of `length` bytes.
constexpr size_t paddedUnitSize(size_t length) {
  return kUnitHeaderSize + length + unitPadding(length);
}
inline constexpr size_t kLargestPaddedUnit = paddedUnitSize(kLargestUnitValue);

// Whether the keys (four bytes) at `a` and `b` are the same, in one comparison.
inline bool sameKey(const void* a, const void* b) {
  uint32_t x, y;
  std::memcpy(&x, a, 4);
  std::memcpy(&y, b, 4);
  return x == y;
}

// Whether a unit of this key (four bytes) and type holds units: one of type 0, and a "STRM" or
// "DEVC" of any type.
inline bool holdsUnits(const char* key, uint8_t type) {
  return type == 0 || sameKey(key, "STRM") || sameKey(key, "DEVC");
}

// How a list that ends at `end` goes on at a unit at `at` with a value of `length` bytes
// (positions in any frame, at < end). The unit lies whole in the list when its header and value
// do; the list goes on after its padding, or ends when the padding reaches its end or is cut off
// by it. These two rules are the list's every end: the clean end is where the list goes on at
// its end, and any other is a unit that does not lie whole in it.
constexpr bool unitFits(uint64_t at, size_t length, uint64_t end) {
  return end - at >= kUnitHeaderSize && end - at - kUnitHeaderSize >= length;
}
constexpr uint64_t nextUnitAt(uint64_t at, size_t length, uint64_t end) {
  return std::min<uint64_t>(at + paddedUnitSize(length), end);
}

// A unit's header where it lies (8 bytes).
class UnitHeader {
 public:
  explicit UnitHeader(const uint8_t* bytes) : bytes_(bytes) {}

  const char* key() const { return reinterpret_cast<const char*>(bytes_); }
  bool keyIs(std::string_view key) const { return key.size() == 4 && sameKey(bytes_, key.data()); }
  uint8_t type() const { return bytes_[4]; }
  uint8_t structSize() const { return bytes_[5]; }
  uint16_t repeat() const { return loadU16BE(bytes_ + 6); }
  size_t valueSize() const { return unitValueSize(structSize(), repeat()); }
  bool holdsUnits() const { return tw::holdsUnits(key(), type()); }

 private:
  const uint8_t* bytes_;
};

// Writes a header into `out` (8 bytes): the key's first four bytes (zeros for those it lacks),
// the type, the structure size and the repeat count.
inline void writeUnitHeader(uint8_t* out, std::string_view key, uint8_t type, uint8_t structSize,
                            uint16_t repeat) {
  for (size_t i = 0; i < 4; ++i) out[i] = i < key.size() ? uint8_t(key[i]) : 0;
  out[4] = type;
  out[5] = structSize;
  out[6] = uint8_t(repeat >> 8);
  out[7] = uint8_t(repeat);
}

// What a list of units holds where a cursor stands.
enum class ListState : uint8_t {
  kUnit,         // a whole unit: its header and value lie in the list
  kEnd,          // nothing: the list ends here, cleanly
  kShortKey,     // 1 to 3 bytes: a key cut short, the list's short end
  kShortHeader,  // a key and 0 to 3 bytes more: a header cut short
  kShortValue,   // a header whose value runs past the list's end
};

// A place in a list of units: the bytes from the place to the list's end. It views the bytes,
// which must outlive it, and allocates nothing.
class UnitCursor {
 public:
  UnitCursor() = default;
  // At the first unit of `list`.
  explicit UnitCursor(std::span<const uint8_t> list)
      : at_(list.data()), end_(list.data() + list.size()) {}
  // At `at` of a list that ends at `end`.
  UnitCursor(const uint8_t* at, const uint8_t* end) : at_(at), end_(end) {}

  ListState state() const {
    const size_t left = size_t(end_ - at_);
    if (left == 0) return ListState::kEnd;
    if (left < 4) return ListState::kShortKey;
    if (left < kUnitHeaderSize) return ListState::kShortHeader;
    return unitFits(0, header().valueSize(), left) ? ListState::kUnit : ListState::kShortValue;
  }

  const uint8_t* here() const { return at_; }
  const uint8_t* end() const { return end_; }

  // The unit here: its header (kUnit or kShortValue), its value and the list in it (kUnit).
  UnitHeader header() const { return UnitHeader(at_); }
  std::span<const uint8_t> value() const { return {at_ + kUnitHeaderSize, header().valueSize()}; }
  UnitCursor enter() const { return UnitCursor(value()); }

  // On to the unit after the one here (kUnit), past its padding.
  void next() { at_ += nextUnitAt(0, header().valueSize(), size_t(end_ - at_)); }

  // What a reader of the list meets here: nothing at a whole unit; errEOF() at the clean end
  // and errUnexpectedEOF() at a key cut short; for a header or value cut short, "读取 'KEY' 的
  // header 失败: " or "... value 失败: " with errEOF() when none of its bytes are left, else
  // errUnexpectedEOF().
  Error error() const;

 private:
  const uint8_t* at_ = nullptr;
  const uint8_t* end_ = nullptr;
};

}  // namespace tw
