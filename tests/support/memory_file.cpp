/*
 * Reads and seeks share one position, which a seek may put past the last byte.
 */
#include "support/memory_file.hpp"

#include <algorithm>
#include <cstring>

namespace tw {

Result<uint64_t> MemoryFile::seek(int64_t offset, Whence whence) {
  int64_t base = whence == Whence::Start     ? 0
                 : whence == Whence::Current ? int64_t(pos_)
                                             : int64_t(data_.size());
  int64_t target;
  // Checked before pos_ changes, so a refused seek leaves the position alone.
  if (__builtin_add_overflow(base, offset, &target) || target < 0) {
    return Error::make("seek memory: invalid argument");
  }
  pos_ = uint64_t(target);
  return pos_;
}

Error MemoryFile::readExact(std::span<uint8_t> out) {
  if (out.empty()) return Error();
  uint64_t left = pos_ < data_.size() ? data_.size() - pos_ : 0;
  if (left == 0) return errEOF();
  // With 3 bytes left, a read of 8 copies 3 and reports errUnexpectedEOF; the next reports errEOF.
  size_t n = size_t(std::min<uint64_t>(left, out.size()));
  std::memcpy(out.data(), data_.data() + pos_, n);
  pos_ += n;
  return n == out.size() ? Error() : errUnexpectedEOF();
}

}  // namespace tw
