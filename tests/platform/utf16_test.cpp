#include "platform/utf16.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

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

// The first and last character of each form, both ways.
TEST(Utf16, EachFormFromItsFirstToItsLastCharacter) {
  const struct {
    std::u16string utf16;
    std::string utf8;
  } cases[] = {
      {u"\u007F", "\x7F"},
      {u"\u0080", "\xC2\x80"},
      {u"\u07FF", "\xDF\xBF"},
      {u"\u0800", "\xE0\xA0\x80"},
      {u"\uFFFF", "\xEF\xBF\xBF"},
      {u"\U00010000", "\xF0\x90\x80\x80"},
      {u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(utf8FromUtf16(c.utf16), c.utf8);
    EXPECT_EQ(utf16FromUtf8(c.utf8), c.utf16);
  }
}

TEST(Utf16, MalformedSequenceBecomesOneReplacement) {
  EXPECT_EQ(utf16FromUtf8("a\xFF\x62"), u"a\uFFFDb");
  EXPECT_EQ(utf16FromUtf8("\xE6\x88\x62"), u"\uFFFDb");           // cut short
  EXPECT_EQ(utf16FromUtf8("\xE0\x80\x80"), u"\uFFFD");            // overlong
  EXPECT_EQ(utf16FromUtf8("\xF4\x90\x80\x80"), u"\uFFFD");        // beyond U+10FFFF
  EXPECT_EQ(utf16FromUtf8("\x80\xE6\x88\x91"), u"\uFFFD\u6211");  // stray continuation byte
  EXPECT_EQ(utf16FromUtf8("\xC3\xA9\x80"), u"\u00e9\uFFFD");      // one too many
}

// The console's writes convert a piece at a time into a small buffer on the stack: the pieces
// hold whole characters and give the same units as the whole text.
TEST(Utf16, PiecesGiveTheWholeTextsUnits) {
  const std::string texts[] = {
      "\xE6\x88\x91 \xF0\x9F\x98\x80 clip",  // three and four bytes (a pair of surrogates)
      "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80",
      "a\xFF\xE6\x88\x62\xF4\x90\x80\x80\x80\xED\xA0\x80",  // malformed, a lone surrogate
      "\xE6\x88",                                           // cut short at the end
  };
  for (const std::string& text : texts) {
    for (size_t room : {2, 3, 4, 7}) {
      SCOPED_TRACE(text + " in " + std::to_string(room));
      std::u16string joined;
      std::vector<char16_t> piece(room);
      for (std::string_view left = text; !left.empty();) {
        const size_t before = left.size();
        const size_t units = utf16FromUtf8(left, piece);
        ASSERT_LT(left.size(), before);
        ASSERT_LE(units, room);
        // A piece never ends with the first half of a pair.
        EXPECT_FALSE(piece[units - 1] >= 0xD800 && piece[units - 1] <= 0xDBFF && !left.empty());
        joined.append(piece.data(), units);
      }
      EXPECT_EQ(joined, utf16FromUtf8(text));
    }
  }
}

}  // namespace
}  // namespace tw
