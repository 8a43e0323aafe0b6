// Building MP4 bytes in tests, on top of the clip generator's box builders.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "clipgen/mp4_builder.hpp"
#include "platform/fixtures.hpp"
#include "support/memory_file.hpp"

namespace tw::testing {

using clipgen::box;
using clipgen::Bytes;
using clipgen::fullBox;

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) clipgen::append(b, p);
  return b;
}

// A sample's bytes, to compare.
inline Bytes bytesOf(std::span<const uint8_t> data) {
  return Bytes(data.begin(), data.end());
}

inline Bytes u32s(std::initializer_list<uint32_t> values) {
  Bytes b;
  for (uint32_t v : values) clipgen::putU32(b, v);
  return b;
}

inline Bytes hdlrBox(std::string_view handler, uint8_t version = 0) {
  return clipgen::hdlr(handler, "GoPro MET", version);
}

inline Bytes mdhdBox(uint32_t timescale, uint8_t version = 0) {
  return clipgen::mdhd(timescale, 0, version);
}

// The children of an "stbl": `count` samples of `size` bytes, one chunk each, back to back
// from `first`, each lasting `delta`.
inline Bytes stblChildren(uint32_t count, uint32_t size, uint32_t first, uint32_t delta = 1001) {
  Bytes offsets = u32s({count});
  for (uint32_t i = 0; i < count; i++) clipgen::putU32(offsets, first + i * size);
  return cat({fullBox("stsd", 0, 0, u32s({0})), fullBox("stts", 0, 0, u32s({1, count, delta})),
              fullBox("stsc", 0, 0, u32s({1, 1, 1, 1})), fullBox("stsz", 0, 0, u32s({size, count})),
              fullBox("stco", 0, 0, offsets)});
}

// `before`, then a "moov" of 2^64 - 1 bytes whose first child is so large that the position
// after it wraps past 2^64 back to the start of the file, to `before`: a reader that looks into
// the moov takes the boxes of `before` for its children.
inline Bytes wrapsBackTo(const Bytes& before) {
  Bytes file = cat({before, box("free", {})});
  const uint64_t child = uint64_t(0) - (file.size() + 16);
  clipgen::append(
      file, cat({u32s({1}), Bytes{'m', 'o', 'o', 'v'}, u32s({0xFFFFFFFF, 0xFFFFFFFF}), u32s({1}),
                 Bytes{'f', 'r', 'e', 'e'}, u32s({uint32_t(child >> 32), uint32_t(child)})}));
  return file;
}

}  // namespace tw::testing
