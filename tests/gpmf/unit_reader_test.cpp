#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>

#include "gpmf/fixtures.hpp"
#include "platform/fixtures.hpp"

namespace tw {
namespace {

using clipgen::container;
using clipgen::klv;
using clipgen::klvHeader;
using namespace tw::testing;

TEST(UnitReader, ReadsNestedStreamExample) {
  const Bytes b = hex({0x53, 0x54, 0x52, 0x4D, 0x00, 0x01, 0x00, 0x10, 0x41, 0x43, 0x43, 0x4C,
                       0x73, 0x06, 0x00, 0x01, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x00});
  Result<UnitList> got = readUnits(b);
  ASSERT_TRUE(readWhole(got));
  ASSERT_EQ(got.value().units.size(), 1u);
  const GPMFUnit& strm = got.value().units[0];
  EXPECT_EQ(strm.KeyString(), "STRM");
  EXPECT_EQ(strm.Type, 0);
  EXPECT_EQ(strm.ElementSize, 1);
  EXPECT_EQ(strm.ElementCount, 16);
  // The value views the input bytes rather than copying them.
  EXPECT_EQ(strm.Value.data(), b.data() + 8);
  EXPECT_EQ(strm.Value.size(), 16u);
  ASSERT_EQ(strm.Children.size(), 1u);
  const GPMFUnit& accl = strm.Children[0];
  EXPECT_EQ(accl.KeyString(), "ACCL");
  EXPECT_EQ(accl.Type, 's');
  EXPECT_EQ(accl.ElementSize, 6);
  EXPECT_EQ(accl.ElementCount, 1);
  EXPECT_EQ(Bytes(accl.Value.begin(), accl.Value.end()), hex({0, 1, 0, 2, 0, 3}));
  EXPECT_TRUE(accl.Children.empty());
}

// How a read ends: the clean end itself, the short end itself (both with units), or a failure
// wrapping a cause.
enum class End { Clean, Short, Wrapped };

struct EndCase {
  const char* name;
  Bytes data;
  size_t units;  // units that come back
  End end;
  std::string message;
  End cause;  // for Wrapped: the end signal it carries
};

// The end signal of a read, or its failure.
const Error& endOf(const Result<UnitList>& r) {
  return r.ok() ? r.value().end : r.err();
}

TEST(UnitReader, EndStatuses) {
  const Bytes one = klv("ABCD", 'c', 1, 4, hex({1, 2, 3, 4}));
  const std::string weird("\x01\xff\x00 ", 4);
  const EndCase cases[] = {
      {"empty block", {}, 0, End::Clean, "EOF", End::Clean},
      {"complete units", cat({one, one}), 2, End::Clean, "EOF", End::Clean},
      {"1 byte of a key", hex({'A'}), 0, End::Short, "unexpected EOF", End::Short},
      {"3 bytes of a key after a unit", cat({one, hex({'A', 'B', 'C'})}), 1, End::Short,
       "unexpected EOF", End::Short},
      {"key only", hex({'G', 'P', 'S', '5'}), 0, End::Wrapped, "读取 'GPS5' 的 header 失败: EOF",
       End::Clean},
      {"key and part of header", cat({one, hex({'G', 'P', 'S', '5', 'l', 20})}), 0, End::Wrapped,
       "读取 'GPS5' 的 header 失败: unexpected EOF", End::Short},
      {"header is the last thing", cat({one, klvHeader("GPS5", 'l', 20, 1)}), 0, End::Wrapped,
       "读取 'GPS5' 的 value 失败: EOF", End::Clean},
      {"value cut short", cat({klvHeader("GPS5", 'l', 20, 1), Bytes(19, 0)}), 0, End::Wrapped,
       "读取 'GPS5' 的 value 失败: unexpected EOF", End::Short},
      {"unprintable key shown raw", Bytes(weird.begin(), weird.end()), 0, End::Wrapped,
       "读取 '" + weird + "' 的 header 失败: EOF", End::Clean},
      // A short end inside a container's value reaches the top bare, without units.
      {"short end inside a container", cat({one, container("DEVC", cat({one, hex({'A', 'B'})}))}),
       0, End::Short, "unexpected EOF", End::Short},
      {"container value that is no unit list", container("STRM", hex({'S', 'C', 'A', 'L', 's'})), 0,
       End::Wrapped, "读取 'SCAL' 的 header 失败: unexpected EOF", End::Short},
      {"innermost key named",
       container("DEVC", {one, container("STRM", {klvHeader("ACCL", 's', 6, 9)})}), 0, End::Wrapped,
       "读取 'ACCL' 的 value 失败: EOF", End::Clean},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.name);
    Result<UnitList> got = readUnits(c.data);
    EXPECT_EQ(got.ok(), c.end != End::Wrapped);
    EXPECT_EQ(got.ok() ? got.value().units.size() : 0u, c.units);
    const Error& end = endOf(got);
    EXPECT_EQ(end.message(), c.message);
    switch (c.end) {
      case End::Clean:
        EXPECT_TRUE(end == errEOF());
        break;
      case End::Short:
        EXPECT_TRUE(end == errUnexpectedEOF());
        break;
      case End::Wrapped:
        EXPECT_TRUE(end != errEOF());
        EXPECT_TRUE(end != errUnexpectedEOF());
        EXPECT_TRUE(end.cause() == (c.cause == End::Clean ? errEOF() : errUnexpectedEOF()));
        break;
    }
  }
}

TEST(UnitReader, PaddingMayBeCutShortOrMissing) {
  const Bytes three = klvHeader("ABCD", 'c', 1, 3);
  const Bytes value = hex({7, 8, 9});
  // A 3-byte value with its one padding byte or none, a 1-byte value with 1 or 2 of its 3.
  const struct {
    Bytes value;
    size_t padding;
  } cases[] = {{value, 0}, {value, 1}, {hex({7}), 1}, {hex({7}), 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.value.size() << " + " << c.padding);
    const Parsed p = parse(cat(
        {klvHeader("ABCD", 'c', 1, uint16_t(c.value.size())), c.value, Bytes(c.padding, 0xEE)}));
    ASSERT_TRUE(readWhole(p.read));
    const std::vector<GPMFUnit>& units = p.read.value().units;
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(Bytes(units[0].Value.begin(), units[0].Value.end()), c.value);
  }
  // At the end of a container's value, and the parent goes on right after the container.
  const Bytes inner = cat({three, value});  // 11 bytes: no room for padding
  const Bytes b =
      cat({klvHeader("DEVC", 0, 11, 1), inner, hex({0xFF}), klv("NEXT", 'c', 1, 1, hex({'x'}))});
  Result<UnitList> got = readUnits(b);
  ASSERT_TRUE(readWhole(got));
  const std::vector<GPMFUnit>& units = got.value().units;
  ASSERT_EQ(units.size(), 2u);
  ASSERT_EQ(units[0].Children.size(), 1u);
  EXPECT_EQ(units[0].Children[0].Value.size(), 3u);
  EXPECT_EQ(units[1].KeyString(), "NEXT");
  // Padding bytes of any value are skipped.
  const Parsed p = parse(cat({three, value, hex({0xAB}), klv("NEXT", 'c', 0, 0, {})}));
  ASSERT_TRUE(p.read.ok()) << p.read.err().message();
  ASSERT_EQ(p.read.value().units.size(), 2u);
  EXPECT_EQ(p.read.value().units[1].KeyString(), "NEXT");
}

TEST(UnitReader, ContainersByTypeOrKey) {
  const Bytes child = klv("CHLD", 'c', 1, 4, hex({'a', 'b', 'c', 'd'}));
  struct Case {
    const char* key;
    uint8_t type;
    bool container;
  } cases[] = {
      {"STRM", 0, true},    {"STRM", 'c', true},  {"DEVC", 'L', true},  {"ABCD", 0, true},
      {"strm", 'c', false}, {"DEVc", 'c', false}, {"ABCD", 'c', false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " type " + std::to_string(c.type));
    const Bytes b = klv(c.key, c.type, 1, uint16_t(child.size()), child);
    Result<UnitList> got = readUnits(b);
    ASSERT_TRUE(readWhole(got));
    const std::vector<GPMFUnit>& units = got.value().units;
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(units[0].Children.size(), c.container ? 1u : 0u);
    // A container keeps its value as well.
    EXPECT_EQ(units[0].Value.size(), child.size());
  }
}

TEST(UnitReader, EmptyValuesHaveNoPaddingAndNoChildren) {
  for (auto [size, count] : {std::pair<uint8_t, uint16_t>{0, 9}, {9, 0}, {0, 0}}) {
    const Parsed p = parse(cat({klvHeader("DEVC", 0, size, count), klvHeader("NEXT", 'c', 0, 0)}));
    ASSERT_TRUE(readWhole(p.read));
    const std::vector<GPMFUnit>& units = p.read.value().units;
    ASSERT_EQ(units.size(), 2u);
    EXPECT_TRUE(units[0].Value.empty());
    EXPECT_TRUE(units[0].Children.empty());
  }
}

TEST(UnitReader, ReadsTheLargestValue) {
  const size_t largest = 255 * 65535;
  Bytes b = klvHeader("BIGV", 'B', 255, 65535);
  b.resize(8 + largest, 0x5A);
  b.back() = 0x42;
  b.resize(b.size() + 3, 0);  // padding to a multiple of 4
  const Bytes next = klv("NEXT", 'c', 0, 0, {});
  b.insert(b.end(), next.begin(), next.end());
  Result<UnitList> got = readUnits(b);
  ASSERT_TRUE(readWhole(got));
  const std::vector<GPMFUnit>& units = got.value().units;
  ASSERT_EQ(units.size(), 2u);
  EXPECT_EQ(units[0].Value.size(), largest);
  EXPECT_EQ(units[0].Value.back(), 0x42);
}

// `depth` containers around `inner`, written outside-in without copying the growing body.
// Each value must be announced as size × count; where its length cannot be, 8-byte filler
// units are added after the nested unit until it can.
Bytes nest(const Bytes& inner, size_t depth) {
  auto header = [](size_t len, uint8_t& size, uint16_t& count) {
    for (size_t s = 1; s <= 255; ++s) {
      if (len % s == 0 && len / s <= 65535) {
        size = uint8_t(s);
        count = uint16_t(len / s);
        return true;
      }
    }
    return false;
  };
  std::vector<Bytes> headers(depth);
  std::vector<size_t> fillers(depth);
  size_t len = inner.size();
  for (size_t level = 0; level < depth; ++level) {
    uint8_t size = 0;
    uint16_t count = 0;
    while (!header(len, size, count)) {
      len += 8;
      ++fillers[level];
    }
    headers[level] = klvHeader("DEVC", 0, size, count);
    len += 8;
  }
  Bytes b;
  b.reserve(len);
  for (size_t level = depth; level-- > 0;)
    b.insert(b.end(), headers[level].begin(), headers[level].end());
  b.insert(b.end(), inner.begin(), inner.end());
  const Bytes filler = klvHeader("FILL", 'c', 0, 0);
  for (size_t level = 0; level < depth; ++level) {
    for (size_t f = 0; f < fillers[level]; ++f) b.insert(b.end(), filler.begin(), filler.end());
  }
  return b;
}

TEST(UnitReader, DeepNestingNeedsNoDeepStack) {
  const size_t depth = 150000;  // beyond what a 65535 repeat count of 8-byte units can hold
  const Bytes strm = container(
      "STRM", {clipgen::klvI16("SCAL", {2}), clipgen::klvI16Elements("ACCL", {2, 4, -6}, 3)});
  const Bytes b = nest(strm, depth);
  {
    Result<UnitList> got = readUnits(b);
    ASSERT_TRUE(readWhole(got));
    const std::vector<GPMFUnit>& units = got.value().units;
    ASSERT_EQ(units.size(), 1u);
    size_t levels = 0;
    const GPMFUnit* u = &units[0];
    while (u->KeyString() == "DEVC") {
      ++levels;
      ASSERT_FALSE(u->Children.empty());
      u = &u->Children[0];
    }
    EXPECT_EQ(levels, depth);
    EXPECT_EQ(u->KeyString(), "STRM");
    const std::vector<Stream> streams = findAndParseStreams(units);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].Samples, &u->Children[1]);
  }  // the tree is torn down here

  Result<Telemetry> t = ParseSamplePayload(b, 1000, 1000, 0);
  ASSERT_TRUE(t.ok());
  ASSERT_EQ(t.value().Accl.size(), 1u);
  EXPECT_EQ(t.value().Accl[0].Z, -3.0);

  // A failure at the bottom comes up unchanged through every level.
  const Bytes broken = nest(container("STRM", {klvHeader("ACCL", 's', 6, 1)}), depth);
  Result<UnitList> got = readUnits(broken);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.err().message(), "读取 'ACCL' 的 value 失败: EOF");
  EXPECT_TRUE(got.err().cause() == errEOF());
}

// A tree of `parent.size()` units, where unit i > 0 is the last child so far of unit
// parent[i] < i. Built from the leaves up, without recursion.
GPMFUnit treeOf(const std::vector<size_t>& parent) {
  std::vector<GPMFUnit> units(parent.size());
  std::vector<std::vector<size_t>> children(parent.size());
  for (size_t i = 1; i < parent.size(); ++i) children[parent[i]].push_back(i);
  for (size_t i = parent.size(); i-- > 0;) {
    units[i].Children.reserve(children[i].size());
    for (size_t c : children[i]) units[i].Children.push_back(std::move(units[c]));
  }
  return std::move(units[0]);
}

// A destructor that allocates ends the program when memory runs out, and one that recurses
// runs out of stack on a deep tree: a tree of any shape is torn down without either.
TEST(UnitReader, TearingATreeDownAllocatesNothing) {
  const size_t n = 200000;
  std::mt19937 random(7);
  const struct {
    const char* shape;
    std::function<size_t(size_t)> parentOf;  // of unit i > 0
  } cases[] = {
      {"a chain", [](size_t i) { return i - 1; }},
      {"a flat list", [](size_t) { return size_t(0); }},
      // Units 4l+1 to 4l+4 are the children of level l's deep unit: three leaves, and the
      // next level's deep unit first or last.
      {"a comb, deep first", [](size_t i) { return i <= 4 ? 0 : (i - 1) / 4 * 4 - 3; }},
      {"a comb, deep last", [](size_t i) { return (i - 1) / 4 * 4; }},
      {"four children a unit", [](size_t i) { return (i - 1) / 4; }},
      {"random", [&](size_t i) { return size_t(random() % i); }},
      {"random, mostly deep",
       [&](size_t i) { return i - 1 - size_t(random() % std::min<size_t>(i, 3)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shape);
    std::vector<size_t> parent(n);
    for (size_t i = 1; i < n; ++i) parent[i] = c.parentOf(i);
    std::optional<GPMFUnit> tree = treeOf(parent);
    FailingAllocation counting(LONG_MAX);
    tree.reset();
    EXPECT_EQ(counting.made(), 0);
  }
  // A tree as the reader makes it.
  const Bytes b = nest(container("STRM", {klv("ACCL", 's', 6, 1, Bytes(6, 1))}), 100000);
  std::optional<Result<UnitList>> read = readUnits(b);
  ASSERT_TRUE(readWhole(*read));
  FailingAllocation counting(LONG_MAX);
  read.reset();
  EXPECT_EQ(counting.made(), 0);
}

}  // namespace
}  // namespace tw
