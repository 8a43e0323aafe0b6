/*
 * Passes text to the two output streams, and decodes input bytes just far enough to tell when a
 * wait for Enter ends.
 */
#include "platform/console.hpp"

namespace tw {

void writeStdout(std::string_view text) {
  writeToStream(1, text);
}
void writeStderr(std::string_view text) {
  writeToStream(2, text);
}

bool isUnicodeWhiteSpace(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

void waitForLine(const std::function<int()>& nextByte) {
  for (;;) {
    int b = nextByte();
    if (b < 0) return;
    char32_t c;
    int more;
    if (b < 0x80) {
      c = char32_t(b);
      more = 0;
    } else if ((b & 0xE0) == 0xC0) {
      c = char32_t(b & 0x1F);
      more = 1;
    } else if ((b & 0xF0) == 0xE0) {
      c = char32_t(b & 0x0F);
      more = 2;
    } else if ((b & 0xF8) == 0xF0) {
      c = char32_t(b & 0x07);
      more = 3;
    } else {
      return;  // not a UTF-8 lead byte: an ordinary character
    }
    for (int i = 0; i < more; ++i) {
      int cb = nextByte();
      // The byte that breaks a sequence is already consumed when the wait ends.
      if (cb < 0 || (cb & 0xC0) != 0x80) return;
      // Six bits per continuation byte: E3 80 80 gives 0x3, 0xC0, then 0x3000, which is skipped.
      c = (c << 6) | char32_t(cb & 0x3F);
    }
    // Tested first, since the line feed also counts as white space and would be skipped below.
    if (c == U'\n') return;
    if (!isUnicodeWhiteSpace(c)) return;
  }
}

}  // namespace tw
