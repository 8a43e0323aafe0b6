#include "platform/utf16.hpp"

#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(Utf16, RoundTripsEveryForm) {
  // ASCII, two- and three-byte characters, a pair of surrogates (U+1F600), and unpaired
  // surrogates at the end, the start and between other characters.
  const std::u16string cases[] = {
      u"",
      u"clip.mp4",
      u"D:\\\u6211\u7684 \u89c6\u9891 (1).mp4",
      u"\u00e9\u3000x",
      u"\U0001F600.mp4",
      std::u16string(1, char16_t(0xD83D)),
      std::u16string{char16_t(0xDE00), u'a'},
      std::u16string{u'a', char16_t(0xDBFF), u'b', char16_t(0xDC00)},
  };
  for (const std::u16string& text : cases) {
    EXPECT_EQ(utf16FromUtf8(utf8FromUtf16(text)), text);
  }
}

TEST(Utf16, EncodesAsUtf8) {
  EXPECT_EQ(utf8FromUtf16(u"\u6211 \U0001F600"), "\xE6\x88\x91 \xF0\x9F\x98\x80");
  EXPECT_EQ(utf8FromUtf16(std::u16string(1, char16_t(0xD800))), "\xED\xA0\x80");
}

TEST(Utf16, MalformedSequenceBecomesOneReplacement) {
  EXPECT_EQ(utf16FromUtf8("a\xFF\x62"), u"a\uFFFDb");
  EXPECT_EQ(utf16FromUtf8("\xE6\x88\x62"), u"\uFFFDb");           // cut short
  EXPECT_EQ(utf16FromUtf8("\xE0\x80\x80"), u"\uFFFD");            // overlong
  EXPECT_EQ(utf16FromUtf8("\xF4\x90\x80\x80"), u"\uFFFD");        // beyond U+10FFFF
  EXPECT_EQ(utf16FromUtf8("\x80\xE6\x88\x91"), u"\uFFFD\u6211");  // stray continuation byte
}

}  // namespace
}  // namespace tw
