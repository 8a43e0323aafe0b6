// A box of an ISO base media (MP4) file: its type and where its header put it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tw::mp4 {

using BoxType = std::array<uint8_t, 4>;

// "moov" -> its four bytes; the text must be four bytes long.
constexpr BoxType boxType(std::string_view s) {
  return {uint8_t(s[0]), uint8_t(s[1]), uint8_t(s[2]), uint8_t(s[3])};
}

// The type as it appears in messages: the characters when all are printable (0xA9 as "(c)"),
// else "0x" and eight hex digits.
std::string boxTypeString(const BoxType& type);

struct BoxInfo {
  uint64_t offset = 0;      // first header byte
  uint64_t size = 0;        // whole box, header included
  uint64_t headerSize = 0;  // 8, or 16 with a 64-bit size
  BoxType type{};
  bool extendsToEOF = false;
  // A top-level "ftyp" listing the brand "qt  " came before the top-level box holding this one;
  // such files may leave a few stray bytes at the end of a box.
  bool qtCompatible = false;
};

}  // namespace tw::mp4
