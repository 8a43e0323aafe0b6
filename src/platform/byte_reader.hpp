// Big-endian integer decoding.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tw {

// Assembles integers byte by byte, so neither alignment nor the processor's byte order matters;
// the caller guarantees the length.
inline uint16_t loadU16BE(const uint8_t* p) {
  return uint16_t((p[0] << 8) | p[1]);
}
inline int16_t loadI16BE(const uint8_t* p) {
  return int16_t(loadU16BE(p));
}
inline uint32_t loadU32BE(const uint8_t* p) {
  // Widened first: 0x80 << 24 would not fit a signed int.
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline int32_t loadI32BE(const uint8_t* p) {
  return int32_t(loadU32BE(p));
}
inline uint64_t loadU64BE(const uint8_t* p) {
  return (uint64_t(loadU32BE(p)) << 32) | loadU32BE(p + 4);
}

}  // namespace tw
