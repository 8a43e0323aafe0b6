#include "platform/console.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tw {
namespace {

// How many bytes the wait consumes from `input` before it ends.
size_t consumed(const std::string& input) {
  size_t pos = 0;
  waitForLine([&]() -> int {
    if (pos >= input.size()) return -1;
    return static_cast<unsigned char>(input[pos++]);
  });
  return pos;
}

TEST(WaitForLine, EndsAtLineFeedOtherCharacterOrEnd) {
  struct Case {
    std::string input;
    size_t consumed;
  } cases[] = {
      {"", 0},                        // end of input
      {"\nmore", 1},                  // an empty line
      {" \t\r\n", 4},                 // white space before the line feed is skipped
      {"x\n", 1},                     // any other character ends it at once
      {"  abc\n", 3},                 // typed text before Enter
      {"\xE3\x80\x80\n", 4},          // U+3000 ideographic space is white space
      {"\xC2\xA0\xE2\x80\xAF\n", 6},  // U+00A0 and U+202F too
      {"\xE4\xBD\xA0\n", 3},          // a Chinese character ends it
      {"\xE2\x80\x8B\n", 3},          // U+200B zero width space is not White_Space
      {"\xF0\x9F\x98\x80\n", 4},      // a character of four bytes ends it
      {"\xFF\n", 1},                  // a byte that is no UTF-8 lead byte
      {"\xE3\x80", 2},                // input ends inside a character
  };
  for (const Case& c : cases) EXPECT_EQ(consumed(c.input), c.consumed) << c.input;
}

TEST(UnicodeWhiteSpace, PropertyMembers) {
  for (char32_t c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028,
                     0x2029, 0x202F, 0x205F, 0x3000}) {
    EXPECT_TRUE(isUnicodeWhiteSpace(c)) << unsigned(c);
  }
  for (char32_t c : {0x00, 0x1C, 0x41, 0x180E, 0x200B, 0xFEFF, 0x4F60}) {
    EXPECT_FALSE(isUnicodeWhiteSpace(c)) << unsigned(c);
  }
}

}  // namespace
}  // namespace tw
