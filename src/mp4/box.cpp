/*
 * Renders a box type as message text; one unprintable byte puts all four in hex.
 */
#include "mp4/box.hpp"

#include <algorithm>
#include <cstdio>

namespace tw::mp4 {

std::string boxTypeString(const BoxType& type) {
  bool printable = std::all_of(type.begin(), type.end(),
                               [](uint8_t c) { return (c >= 32 && c <= 126) || c == 0xA9; });
  if (!printable) {
    // Prefix, eight digits and terminator: 2 + 8 + 1.
    char buf[11];
    std::snprintf(buf, sizeof buf, "0x%02x%02x%02x%02x", type[0], type[1], type[2], type[3]);
    return buf;
  }
  std::string s;
  // Bytes a9 6e 61 6d give "(c)nam", six characters.
  for (uint8_t c : type) s += c == 0xA9 ? std::string("(c)") : std::string(1, char(c));
  return s;
}

}  // namespace tw::mp4
