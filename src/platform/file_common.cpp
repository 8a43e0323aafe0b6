#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <limits>

#include "platform/console.hpp"
#include "platform/file.hpp"

namespace tw {

Result<uint64_t> ReadSeeker::seekTo(uint64_t pos) {
  if (pos > uint64_t(std::numeric_limits<int64_t>::max())) {
    // Let the implementation refuse it with its own error text.
    return seek(-1, Whence::Start);
  }
  return seek(int64_t(pos), Whence::Start);
}

std::string temporaryFileName(uint64_t processId) {
  // Atomic, so that concurrent calls draw different counts even when they read the same clock
  // value.
  static std::atomic<uint64_t> made{0};
  const uint64_t now = uint64_t(std::chrono::system_clock::now().time_since_epoch().count());
  // splitmix64, so that nearby inputs give unrelated digits.
  uint64_t z = (processId << 32) ^ now ^ (made.fetch_add(1) * 0x9E3779B97F4A7C15u);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  z ^= z >> 31;
  std::string name = ".trackwright-0123456789abcdef.tmp";
  // The digits start at index 13, right after the prefix, highest four bits first: i = 0 shifts by
  // 60, i = 15 by 0.
  for (size_t i = 0; i < 16; ++i) name[13 + i] = "0123456789abcdef"[(z >> (60 - 4 * i)) & 15];
  return name;
}

void warnTemporaryLeft(const std::string& path) noexcept {
  try {
    writeStderr("警告: 无法删除临时文件 " + path + "，可以手动删除。\n");
  } catch (...) {
    // No memory for the message: the run goes on without it.
  }
}

}  // namespace tw
