#include "gpmf/unit_cursor.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "gpmf/fixtures.hpp"

namespace tw {
namespace {

using clipgen::klv;
using clipgen::klvHeader;
using namespace tw::testing;

TEST(UnitCursor, LengthsAndPadding) {
  const struct {
    uint8_t size;
    uint16_t repeat;
    size_t value, padding;
  } cases[] = {
      {0, 0, 0, 0},
      {0, 65535, 0, 0},
      {255, 0, 0, 0},
      {1, 1, 1, 3},
      {1, 2, 2, 2},
      {3, 1, 3, 1},
      {2, 2, 4, 0},
      {5, 1, 5, 3},
      {6, 3, 18, 2},
      {4, 256, 1024, 0},
      {255, 65535, 16711425, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.size) << " x " << c.repeat);
    EXPECT_EQ(unitValueSize(c.size, c.repeat), c.value);
    EXPECT_EQ(unitPadding(c.value), c.padding);
    EXPECT_EQ(paddedUnitSize(c.value), 8 + c.value + c.padding);
    // The header read back gives the same length.
    uint8_t header[8];
    writeUnitHeader(header, "ABCD", 'B', c.size, c.repeat);
    EXPECT_EQ(UnitHeader(header).valueSize(), c.value);
  }
  EXPECT_EQ(kLargestPaddedUnit, size_t(8 + 255 * 65535 + 3));
}

TEST(UnitCursor, HeadersReadBackAsWritten) {
  uint8_t header[8];
  writeUnitHeader(header, "GPS5", 'l', 20, 0x1234);
  EXPECT_EQ(Bytes(header, header + 8), hex({'G', 'P', 'S', '5', 'l', 20, 0x12, 0x34}));
  const UnitHeader h(header);
  EXPECT_TRUE(h.keyIs("GPS5"));
  EXPECT_FALSE(h.keyIs("GPS9"));
  EXPECT_FALSE(h.keyIs("GPS"));
  EXPECT_EQ(h.type(), 'l');
  EXPECT_EQ(h.structSize(), 20);
  EXPECT_EQ(h.repeat(), 0x1234);
  EXPECT_EQ(h.valueSize(), size_t(20) * 0x1234);
  // A key shorter than four bytes is filled with zeros, as the clip generator writes it; the
  // bytes after the key are not its own.
  writeUnitHeader(header, std::string_view("ABCD").substr(0, 2), 0, 1, 2);
  EXPECT_EQ(Bytes(header, header + 8), hex({'A', 'B', 0, 0, 0, 1, 0, 2}));
}

// The unit at `at` of a list ending at `end`: whether it lies whole, and where the list goes on.
TEST(UnitCursor, TheEndRulesAtTheirBounds) {
  const struct {
    uint64_t at;
    size_t length;
    uint64_t end;
    bool fits;
    uint64_t next;
  } cases[] = {
      {100, 0, 108, true, 108},   // a header alone, to the end
      {100, 0, 107, false, 107},  // a header cut short
      {100, 4, 112, true, 112},   // a value to the end
      {100, 5, 112, false, 112},  // one byte too long
      {100, 5, 113, true, 113},   // its padding cut off by the end
      {100, 5, 115, true, 115},   // two of its three bytes of padding
      {100, 5, 116, true, 116},   // its padding to the end
      {100, 5, 117, true, 116},   // the list goes on
      {100, 1, 200, true, 112},   //
      {100, 3, 200, true, 112},   //
      {100, 4, 200, true, 112},   //
      {100, 8, 200, true, 116},   //
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.at << " + " << c.length << " in " << c.end);
    EXPECT_EQ(unitFits(c.at, c.length, c.end), c.fits);
    EXPECT_EQ(nextUnitAt(c.at, c.length, c.end), c.next);
  }
}

// A list walked with a cursor: each place as "KEY@offset" for a whole unit, and how it ends.
std::string walk(const Bytes& list) {
  std::string out;
  UnitCursor c(list);
  for (; c.state() == ListState::kUnit; c.next()) {
    out += std::string(c.header().key(), 4) + "@" + std::to_string(c.here() - list.data()) + " ";
  }
  static const char* const kStates[] = {"unit", "end", "short key", "short header", "short value"};
  out += kStates[int(c.state())];
  out += " @" + std::to_string(c.here() - list.data()) + ": " + c.error().message();
  // The clean end and the key cut short are the two end signals themselves; the other ends wrap
  // one of them.
  const Error err = c.error();
  if (c.state() == ListState::kEnd) {
    EXPECT_TRUE(err == errEOF());
  } else if (c.state() == ListState::kShortKey) {
    EXPECT_TRUE(err == errUnexpectedEOF());
  } else {
    EXPECT_TRUE(err.cause() == errEOF() || err.cause() == errUnexpectedEOF());
  }
  return out;
}

TEST(UnitCursor, WalksAListToEachOfItsEnds) {
  const Bytes one = klv("ONE_", 'c', 1, 1, {'x'});  // 8 + 1 + 3
  const Bytes four = klv("FOUR", 'c', 4, 1, {1, 2, 3, 4});
  const Bytes empty = klvHeader("NONE", 'c', 9, 0);
  const struct {
    const char* name;
    Bytes list;
    std::string want;
  } cases[] = {
      {"nothing", {}, "end @0: EOF"},
      {"units, padded", cat({one, four, empty}), "ONE_@0 FOUR@12 NONE@24 end @32: EOF"},
      {"padding cut off", cat({four, Bytes(one.begin(), one.end() - 3)}),
       "FOUR@0 ONE_@12 end @21: EOF"},
      {"padding cut short", cat({four, Bytes(one.begin(), one.end() - 1)}),
       "FOUR@0 ONE_@12 end @23: EOF"},
      {"a key cut short", cat({one, hex({'A', 'B', 'C'})}), "ONE_@0 short key @12: unexpected EOF"},
      {"a key alone", cat({one, hex({'G', 'P', 'S', '5'})}),
       "ONE_@0 short header @12: 读取 'GPS5' 的 header 失败: EOF"},
      {"a header cut short", hex({'G', 'P', 'S', '5', 'l', 20, 0}),
       "short header @0: 读取 'GPS5' 的 header 失败: unexpected EOF"},
      {"a header alone", cat({four, klvHeader("GPS5", 'l', 20, 1)}),
       "FOUR@0 short value @12: 读取 'GPS5' 的 value 失败: EOF"},
      {"a value cut short", cat({klvHeader("GPS5", 'l', 20, 1), Bytes(19, 0)}),
       "short value @0: 读取 'GPS5' 的 value 失败: unexpected EOF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(walk(c.list), c.want);
  }
}

// A unit's value is a list of its own, whatever its type; the list around it goes on after it.
TEST(UnitCursor, EntersTheValueOfAUnit) {
  const Bytes inner = cat({klv("ONE_", 'c', 1, 1, {'x'}), klv("TWO_", 'c', 1, 2, {'y', 'z'})});
  const Bytes b =
      cat({klv("DEVC", 0, 1, uint16_t(inner.size()), inner), klv("NEXT", 'c', 0, 0, {})});
  UnitCursor c(b);
  ASSERT_EQ(c.state(), ListState::kUnit);
  EXPECT_EQ(c.value().data(), b.data() + 8);
  EXPECT_EQ(c.value().size(), inner.size());
  EXPECT_EQ(walk(Bytes(c.value().begin(), c.value().end())), "ONE_@0 TWO_@12 end @24: EOF");
  const UnitCursor in = c.enter();
  EXPECT_EQ(in.here(), b.data() + 8);
  EXPECT_EQ(in.end(), b.data() + 8 + inner.size());
  c.next();
  ASSERT_EQ(c.state(), ListState::kUnit);
  EXPECT_TRUE(c.header().keyIs("NEXT"));
  EXPECT_EQ(c.enter().state(), ListState::kEnd);
  c.next();
  EXPECT_EQ(c.state(), ListState::kEnd);
  EXPECT_EQ(c.here(), b.data() + b.size());
}

}  // namespace
}  // namespace tw
