// What the writers of the output files share: parts of bounded size, fixed texts copied whole,
// and the text of numbers that recur.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "output/part_writer.hpp"
#include "platform/error.hpp"
#include "platform/large_memory.hpp"
#include "platform/number_format.hpp"
#include "platform/utc_time.hpp"

namespace tw::text {

// Text of the records or points of one part of a file at most, and of the frame around them
// (a list's key and brackets, the document's header and footer).
constexpr size_t kPartText = size_t(4) << 20;
constexpr size_t kFrameText = 512;
// Below this much text, the caches of recurring values cost more to set up than they save.
constexpr size_t kCachedText = size_t(1) << 20;

// Text of one part at most, in a text of at most `textBound` bytes.
inline size_t partText(size_t textBound) {
  return std::min(kPartText + kFrameText, textBound);
}

inline char* put(char* p, std::string_view s) {
  std::memcpy(p, s.data(), s.size());
  return p + s.size();
}

// Fixed text of at most kRoom bytes. It is copied whole and then counted by its size, so the
// copy has a size known at compile time; the bytes past the size are overwritten later.
struct FixedText {
  static constexpr size_t kRoom = 32;
  char text[kRoom] = {};
  size_t size = 0;

  constexpr FixedText() = default;
  template <class... Parts>
  consteval FixedText(Parts... parts) {
    for (std::string_view s : {std::string_view(parts)...}) {
      for (char c : s) text[size++] = c;
    }
  }
};

// The whole copy reaches past the text's end by up to its size.
static_assert(FixedText::kRoom <= kCopyRoom);

inline char* put(char* p, const FixedText& fixed) {
  std::memcpy(p, fixed.text, FixedText::kRoom);
  return p + fixed.size;
}

// The text of doubles that recur. Sensor values are 16-bit raw numbers over one scale (and GPS
// altitudes and speeds change in small steps), so a track repeats a few thousand distinct values
// millions of times; a direct-mapped table of their text saves the digit search for all but the
// first of each. `Format` writes one finite value.
template <char* (*Format)(char*, double), int kSlotBits = 13>
class NumberCache {
 public:
  // Room that put() needs at `out`, whatever the value.
  static constexpr size_t kRoom = 24;

  // From allocateLarge: a table of a quarter megabyte in small pages would cost a fault per
  // page, one of 32 KiB comes from the heap.
  NumberCache() : slots_(static_cast<Slot*>(allocateLarge(kSlots * sizeof(Slot)))) {
    for (size_t i = 0; i < kSlots; ++i) slots_[i].bits = kEmpty;
  }
  NumberCache(const NumberCache&) = delete;
  NumberCache& operator=(const NumberCache&) = delete;
  ~NumberCache() { freeLarge(slots_, kSlots * sizeof(Slot)); }

  char* put(char* out, double v) {
    if (!std::isfinite(v)) return Format(out, v);
    const uint64_t bits = std::bit_cast<uint64_t>(v);
    Slot& s = slots_[(bits * 0x9E3779B97F4A7C15u) >> (64 - kSlotBits)];
    if (s.bits == bits) {
      // The whole slot text at once, however short the number; the tail is overwritten later.
      std::memcpy(out, s.text, kRoom);
      return out + s.len;
    }
    char* end = Format(out, v);
    const size_t len = size_t(end - out);
    if (len <= sizeof s.text) {
      s.bits = bits;
      s.len = uint8_t(len);
      std::memcpy(s.text, out, len);
    }
    return end;
  }

 private:
  static constexpr size_t kSlots = size_t(1) << kSlotBits;
  // A NaN pattern: non-finite values never reach the table.
  static constexpr uint64_t kEmpty = ~uint64_t(0);
  struct Slot {
    uint64_t bits;
    char text[23];
    uint8_t len;
  };
  static_assert(sizeof(Slot::text) + 1 == kRoom);
  // The whole-slot copy reaches past the text's end by up to kRoom.
  static_assert(kRoom <= kCopyRoom);
  Slot* slots_;
};

// The text of the values of a three-axis stream: raw signed 16-bit numbers over one 16-bit
// scale, so at most 65,536 texts, each made the first time its raw number is met (`Format` of
// raw ÷ scale, as the decoder divides) and then copied. An index by raw number, not a hash: no
// collisions, and the raw numbers of a stream lie close together, so their entries share cache
// lines.
template <char* (*Format)(char*, double)>
class ScaledTexts {
 public:
  // The longest such text is 24 characters: a sign, "0.0000" and seventeen digits (−1 over
  // 16385 is -0.000061031431187061336), since no quotient lies below 1/32768. The room is kept
  // at a power of two; a longer text would be a broken rule, checked as each text is made.
  static constexpr size_t kLongest = 24;
  static constexpr size_t kRoom = 32;

  explicit ScaledTexts(int32_t scale) : scale_(scale), index_(new uint32_t[65536]()) {
    if (scale == 0 || scale < INT16_MIN || scale > INT16_MAX) contractViolated("scale of 16 bits");
  }

  int32_t scale() const { return scale_; }

  char* put(char* out, int16_t raw) {
    uint32_t& at = index_[uint16_t(raw)];
    if (at == 0) at = add(raw);
    const Text& t = texts_[at - 1];
    std::memcpy(out, t.text, kRoom);
    return out + t.len;
  }

 private:
  struct Text {
    char text[kRoom - 1];
    uint8_t len;
  };
  static_assert(sizeof(Text) == kRoom && kRoom <= kCopyRoom && kLongest < kRoom);

  // The text of a raw number not met before; its place in texts_, counted from 1.
  uint32_t add(int16_t raw) {
    char buf[kMaxNumberChars];
    const size_t len = size_t(Format(buf, double(raw) / double(scale_)) - buf);
    if (len > sizeof Text::text) contractViolated("scaled text too long");
    Text& t = texts_.emplace_back();
    std::memcpy(t.text, buf, len);
    t.len = uint8_t(len);
    return uint32_t(texts_.size());
  }

  int32_t scale_;
  std::unique_ptr<uint32_t[]> index_;  // 1 + the place of each raw number's text, or 0
  std::vector<Text> texts_;
};

// The time stamp copy of TimeFormatter reaches past the text's end too.
static_assert(TimeFormatter::kCopyRoom <= kCopyRoom);

}  // namespace tw::text
