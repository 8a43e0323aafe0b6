// A reader over an in-memory block, and big-endian integer decoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/error.hpp"

namespace tw {

inline uint16_t loadU16BE(const uint8_t* p) {
  return uint16_t((p[0] << 8) | p[1]);
}
inline int16_t loadI16BE(const uint8_t* p) {
  return int16_t(loadU16BE(p));
}
inline uint32_t loadU32BE(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline int32_t loadI32BE(const uint8_t* p) {
  return int32_t(loadU32BE(p));
}
inline uint64_t loadU64BE(const uint8_t* p) {
  return (uint64_t(loadU32BE(p)) << 32) | loadU32BE(p + 4);
}

class ByteReader {
 public:
  ByteReader() = default;
  explicit ByteReader(std::span<const uint8_t> data) : data_(data) {}

  // Reads exactly n bytes into `out`. The clean end when nothing was left (nothing consumed);
  // the short end when some but fewer than n bytes were left (they are consumed). A read of
  // 0 bytes always succeeds.
  Error readExact(size_t n, std::span<const uint8_t>& out) {
    size_t left = data_.size() - pos_;
    if (n <= left) {
      out = data_.subspan(pos_, n);
      pos_ += n;
      return Error();
    }
    out = {};
    if (left == 0) return errEOF();
    pos_ = data_.size();
    return errUnexpectedEOF();
  }

 private:
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
};

}  // namespace tw
