// Small helpers for writing big-endian binary data in the clip generator.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace clipgen {

using Bytes = std::vector<uint8_t>;

inline void putU8(Bytes& b, uint8_t v) {
  b.push_back(v);
}
// The high byte goes first, whatever the host's byte order: 0x1234 is stored as 12 34.
inline void putU16(Bytes& b, uint16_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
inline void putU32(Bytes& b, uint32_t v) {
  putU16(b, uint16_t(v >> 16));
  putU16(b, uint16_t(v));
}
inline void putU64(Bytes& b, uint64_t v) {
  putU32(b, uint32_t(v >> 32));
  putU32(b, uint32_t(v));
}
// Writes neither a length nor a terminator.
inline void putStr(Bytes& b, std::string_view s) {
  b.insert(b.end(), s.begin(), s.end());
}
// `more` must be another vector than `b`, since inserting a vector's own range into itself is
// undefined.
inline void append(Bytes& b, const Bytes& more) {
  b.insert(b.end(), more.begin(), more.end());
}

}  // namespace clipgen
