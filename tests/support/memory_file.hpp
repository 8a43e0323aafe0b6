// A byte stream over a block in memory, for tests and fuzzing.
#pragma once

#include <cstdint>
#include <span>

#include "platform/error.hpp"
#include "platform/file.hpp"

namespace tw {

// Does not own the bytes. Seeks and reads as a file would, its end included.
class MemoryFile final : public ReadSeeker {
 public:
  explicit MemoryFile(std::span<const uint8_t> data) : data_(data) {}
  Result<uint64_t> seek(int64_t offset, Whence whence) override;
  Error readExact(std::span<uint8_t> out) override;
  Result<uint64_t> size() override { return data_.size(); }

 private:
  std::span<const uint8_t> data_;
  uint64_t pos_ = 0;
};

}  // namespace tw
