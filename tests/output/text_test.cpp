#include "output/text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/number_format.hpp"

namespace tw::text {
namespace {

std::string general(double v) {
  char buf[kMaxNumberChars];
  return std::string(buf, formatJsonNumberGeneral(buf, v));
}

std::string scaledText(ScaledTexts<formatJsonNumber>& texts, int16_t raw) {
  char buf[ScaledTexts<formatJsonNumber>::kRoom + 8];
  return std::string(buf, texts.put(buf, raw));
}

// The texts of every 16-bit scale at the ends of the raw range and next to zero, where they are
// longest: each is the general formatter's text and fits the room of the index.
TEST(ScaledTexts, EveryScaleFitsAtTheExtremes) {
  size_t longest = 0;
  for (int32_t scale = INT16_MIN; scale <= INT16_MAX; ++scale) {
    if (scale == 0) continue;
    for (int16_t raw : {int16_t(INT16_MIN), int16_t(-1), int16_t(1), int16_t(INT16_MAX)}) {
      char buf[kMaxNumberChars];
      const double v = double(raw) / double(scale);
      const std::string text(buf, formatJsonNumber(buf, v));
      ASSERT_EQ(text, general(v)) << raw << " / " << scale;
      longest = std::max(longest, text.size());
    }
  }
  EXPECT_EQ(longest, ScaledTexts<formatJsonNumber>::kLongest);
}

// Through the index: every raw number of scales whose texts are long (the ones that once did
// not fit), a power of two, one and the most negative scale.
TEST(ScaledTexts, IndexGivesTheFormattersText) {
  for (int32_t scale : {16385, 24577, 32767, 20000, -16385, -32768, 1, 4096, 418}) {
    ScaledTexts<formatJsonNumber> texts(scale);
    for (int32_t raw = INT16_MIN; raw <= INT16_MAX; ++raw) {
      const double v = double(raw) / double(scale);
      // Twice: made, then copied from the index.
      ASSERT_EQ(scaledText(texts, int16_t(raw)), general(v)) << raw << " / " << scale;
      ASSERT_EQ(scaledText(texts, int16_t(raw)), general(v)) << raw << " / " << scale;
    }
  }
}

// The index holds texts of 16-bit scales only; any other scale is a broken rule.
TEST(ScaledTexts, OnlyScalesOfSixteenBits) {
  for (int32_t scale : {0, INT16_MIN - 1, INT16_MAX + 1}) {
    EXPECT_THROW(ScaledTexts<formatJsonNumber>{scale}, ContractViolation) << scale;
  }
}

}  // namespace
}  // namespace tw::text
