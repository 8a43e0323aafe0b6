/*
 * Checks the reader that finds MP4 boxes by path and decodes the payloads asked for. The tests
 * assemble files in memory from nested box, fullBox and u32s calls, so the expected offsets and
 * sizes can be worked out from the headers and field widths. extractBoxes searches from the top of
 * the file; a box it returns can then serve as the parent for extractBoxesWithPayload, whose paths
 * are relative to that box. Much of the rest fixes where broken or cut-off data ends a search
 * quietly, where it fails, and with which error.
 */
#include "mp4/box_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "clipgen/mp4_builder.hpp"
#include "mp4/fixtures.hpp"

namespace tw::mp4 {
namespace {

using namespace tw::testing;

// "moov/trak/mdia" -> its path.
BoxPath path(std::string_view text) {
  BoxPath p;
  // Four characters of type and one slash make the step of 5: "moov/trak" is cut at 0 and 5. A
  // type of another length would shift the cuts behind it.
  for (size_t i = 0; i < text.size(); i += 5) p.push_back(boxType(text.substr(i, 4)));
  return p;
}

std::vector<BoxPath> paths(std::initializer_list<std::string_view> texts) {
  std::vector<BoxPath> out;
  for (std::string_view t : texts) out.push_back(path(t));
  return out;
}

// One string carries both which boxes were found and their order, so a single comparison checks
// the two together.
std::string typesOf(const std::vector<BoxInfo>& boxes) {
  std::string s;
  for (const BoxInfo& b : boxes) {
    if (!s.empty()) s += ',';
    s += boxTypeString(b.type);
  }
  return s;
}

// The major brand is fixed to mp41, so a test that needs the qt brand puts it in the compatible
// list. Brands have to be four characters long, blanks included, or the list is no longer made of
// whole entries.
Bytes ftyp(std::initializer_list<std::string_view> compatible) {
  Bytes p = {'m', 'p', '4', '1', 0, 0, 0, 0};  // major brand and minor version
  for (std::string_view b : compatible) clipgen::putStr(p, b);
  return box("ftyp", p);
}

// A leading 0xA9 is written as (c) when the other bytes are printable. One unprintable byte, such
// as the 0x7F behind "abc", turns the whole type into hex, and in the last case the 0xA9 goes into
// the hex form too.
TEST(BoxTypeString, PrintableCopyrightAndHex) {
  struct Case {
    BoxType type;
    std::string want;
  } cases[] = {
      {boxType("moov"), "moov"},
      {boxType("qt  "), "qt  "},
      {{0xA9, 'd', 'a', 'y'}, "(c)day"},
      {{'a', 'b', 'c', 0x7F}, "0x6162637f"},
      {{0x00, 0x01, 0xA9, 0xFF}, "0x0001a9ff"},
  };
  for (const Case& c : cases) EXPECT_EQ(boxTypeString(c.type), c.want);
}

// Results follow the file, not the list of paths: "free" is asked for before "moov" but comes
// last. Boxes that no path ends at, such as ftyp, mvhd and tkhd, are not reported.
TEST(ExtractBoxes, ReportsHeadersDepthFirstInFileOrder) {
  Bytes trak1 = box("trak", box("mdia", hdlrBox("vide")));
  Bytes trak2 = box("trak", cat({box("tkhd", Bytes(4, 0)), box("mdia", hdlrBox("meta"))}));
  Bytes moov = box("moov", cat({box("mvhd", Bytes(10, 0)), trak1, trak2}));
  // A 64-bit "mdat" header, then "moov", then a last box running to the end of the file.
  Bytes mdat = cat({u32s({1}), Bytes{'m', 'd', 'a', 't'}, u32s({0, 16 + 5}), Bytes(5, 7)});
  // A size field of 0 makes the last box run to the end of the file: its 8-byte header and 3 bytes
  // give the 11 expected below.
  Bytes file = cat({ftyp({"isom"}), mdat, moov, u32s({0}), Bytes{'f', 'r', 'e', 'e'}, Bytes(3, 0)});
  MemoryFile in(file);
  // The search starts at the beginning whatever the position.
  ASSERT_TRUE(in.seek(17, Whence::Start).ok());

  auto r = extractBoxes(in, paths({"mdat", "moov/trak", "moov/trak/mdia", "free", "moov"}));
  ASSERT_TRUE(r.ok()) << r.err().message();
  const std::vector<BoxInfo>& boxes = r.value();
  EXPECT_EQ(typesOf(boxes), "mdat,moov,trak,mdia,trak,mdia,free");
  const BoxInfo& m = boxes[0];
  // The ftyp in front takes 20 bytes: an 8-byte header, 8 bytes of fields and one 4-byte brand.
  EXPECT_EQ(m.offset, 20u);
  // A 32-bit size of 1 moves the real size into the 8 bytes behind the type. The header then takes
  // 16 bytes and the box 16 + 5 = 21, so the moov starts at 20 + 21 = 41.
  EXPECT_EQ(m.size, 21u);
  EXPECT_EQ(m.headerSize, 16u);
  EXPECT_FALSE(m.extendsToEOF);
  EXPECT_EQ(boxes[1].offset, 41u);
  EXPECT_EQ(boxes[1].size, moov.size());
  // Behind the 8-byte moov header comes the mvhd with 8 + 10 = 18 bytes, which puts the first trak
  // at 67.
  EXPECT_EQ(boxes[2].offset, 41u + 8 + 18);
  EXPECT_EQ(boxes[2].size, trak1.size());
  EXPECT_EQ(boxes[4].offset, 41u + 8 + 18 + trak1.size());
  const BoxInfo& last = boxes[6];
  EXPECT_TRUE(last.extendsToEOF);
  EXPECT_EQ(last.offset, file.size() - 11);
  EXPECT_EQ(last.size, 11u);
  EXPECT_EQ(last.headerSize, 8u);
}

// A cut-off header, a box that passes the end of the file or a size below the header's own stops
// the top level without an error. What was found before stays in the result, and what lies behind
// is not looked at: a moov after the junk box yields nothing.
TEST(ExtractBoxes, TopLevelEndsQuietlyAtTheEndOfTheFile) {
  Bytes moov = box("moov", box("trak", Bytes(4, 0)));
  struct Case {
    const char* name;
    Bytes file;
    std::string want;
  } cases[] = {
      {"empty file", {}, ""},
      {"less than a header left", cat({moov, Bytes(7, 0)}), "trak"},
      {"64-bit header cut off", cat({moov, u32s({1}), Bytes{'m', 'd', 'a', 't'}, Bytes(4, 0)}),
       "trak"},
      {"last box claims more than the file", cat({moov, u32s({1000}), Bytes{'m', 'd', 'a', 't'}}),
       "trak"},
      {"huge 64-bit size",
       cat({u32s({1}), Bytes{'m', 'd', 'a', 't'}, u32s({0xFFFFFFFF, 0xFFFFFFFF}), moov}), ""},
      // A size below the header's own is junk after the last box, not a box.
      {"size 7 after the last box", cat({moov, u32s({7}), Bytes{'f', 'r', 'e', 'e'}}), "trak"},
      {"size 2 with bytes behind it", cat({moov, u32s({2}), Bytes{'f', 'r', 'e', 'e'}, moov}),
       "trak"},
      {"64-bit size 1", cat({moov, u32s({1}), Bytes{'f', 'r', 'e', 'e'}, u32s({0, 1}), moov}),
       "trak"},
      {"64-bit size 15", cat({moov, u32s({1}), Bytes{'f', 'r', 'e', 'e'}, u32s({0, 15}), moov}),
       "trak"},
      {"junk before the first box", cat({u32s({7}), Bytes{'f', 'r', 'e', 'e'}, moov}), ""},
  };
  for (const Case& c : cases) {
    MemoryFile in(c.file);
    auto r = extractBoxes(in, paths({"moov/trak"}));
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.err().message();
    EXPECT_EQ(typesOf(r.value()), c.want) << c.name;
  }
}

TEST(ExtractBoxes, QtBrandAcceptsStrayBytesAfterTheLastChild) {
  // Four bytes are too few for another header, so walking the children fails unless a ftyp naming
  // qt came earlier in the file. A later one has no effect, as the moov has been walked by then.
  Bytes moov = box("moov", cat({box("trak", {}), Bytes(4, 0)}));
  struct Case {
    const char* name;
    Bytes file;
    std::string wantErr;
  } cases[] = {
      {"no ftyp", moov, "unexpected EOF"},
      {"ftyp without qt", cat({ftyp({"isom", "mp41"}), moov}), "unexpected EOF"},
      {"qt ftyp after the box", cat({moov, ftyp({"qt  "})}), "unexpected EOF"},
      {"qt ftyp before the box", cat({ftyp({"isom", "qt  "}), moov}), ""},
  };
  for (const Case& c : cases) {
    MemoryFile in(c.file);
    auto r = extractBoxes(in, paths({"moov/trak"}));
    // err() can be read on a successful result too and then has an empty message, so one
    // comparison covers both outcomes.
    EXPECT_EQ(r.err().message(), c.wantErr) << c.name;
    if (c.wantErr.empty()) {
      EXPECT_EQ(typesOf(r.value()), "trak");
      // The flag travels with the box, so a search below it follows the same rule.
      auto moovs = extractBoxes(in, paths({"moov"}));
      ASSERT_TRUE(moovs.ok()) << moovs.err().message();
      ASSERT_EQ(moovs.value().size(), 1u);
      EXPECT_TRUE(moovs.value()[0].qtCompatible);
      EXPECT_TRUE(extractBoxesWithPayload(in, moovs.value()[0], paths({"trak"})).ok());
    }
  }
  // Without the brand the same leftover fails a search below the box too.
  MemoryFile in(moov);
  auto moovs = extractBoxes(in, paths({"moov"}));
  ASSERT_TRUE(moovs.ok()) << moovs.err().message();
  ASSERT_EQ(moovs.value().size(), 1u);
  EXPECT_EQ(extractBoxesWithPayload(in, moovs.value()[0], paths({"trak"})).err(),
            errUnexpectedEOF());
}

TEST(ExtractBoxes, StructureErrors) {
  Bytes trak = box("trak", box("mdia", Bytes(4, 0)));
  // In the "too large" texts the last number is what remains of the parent, counted from the
  // child's own header: behind the 20-byte trak, 8 bytes are left for a udta that claims 20. The
  // ftyp cases fail although no path asks for that box, because its brands are read to look for
  // qt. The same 6-byte ftyp payload gives the overrun text when a moov follows and EOF when the
  // file ends there. Brands are 4 bytes each, so 6 bytes of them are refused.
  struct Case {
    const char* name;
    Bytes file;
    std::string want;
  } cases[] = {
      // Unlike a size below the header's own, a 64-bit size of 0 fails the top level too.
      {"64-bit size 0", cat({u32s({1}), Bytes{'m', 'd', 'a', 't'}, u32s({0, 0}), box("moov", {})}),
       "invalid size"},
      {"64-bit size 0 after moov",
       cat({box("moov", {}), u32s({1}), Bytes{'f', 'r', 'e', 'e'}, u32s({0, 0})}), "invalid size"},
      {"child size below its header",
       box("moov", cat({u32s({4}), Bytes{'u', 'd', 't', 'a'}, Bytes(8, 0)})), "invalid size"},
      {"child 64-bit size below its header",
       box("moov", cat({u32s({1}), Bytes{'u', 'd', 't', 'a'}, u32s({0, 15}), Bytes(8, 0)})),
       "invalid size"},
      {"child 64-bit size 0",
       box("moov", cat({u32s({1}), Bytes{'u', 'd', 't', 'a'}, u32s({0, 0}), Bytes(8, 0)})),
       "invalid size"},
      {"child larger than its parent",
       box("moov", cat({trak, u32s({20}), Bytes{'u', 'd', 't', 'a'}})),
       "too large box size: type=udta, size=20, actualBufSize=8"},
      {"copyright type", box("moov", cat({u32s({99}), Bytes{0xA9, 'x', 'y', 'z'}, Bytes(8, 0)})),
       "too large box size: type=(c)xyz, size=99, actualBufSize=16"},
      {"unprintable type", box("moov", cat({u32s({99}), Bytes{1, 2, 3, 4}})),
       "too large box size: type=0x01020304, size=99, actualBufSize=8"},
      {"leftover bytes", box("moov", cat({trak, Bytes(7, 0)})), "unexpected EOF"},
      {"ftyp brands not whole",
       cat({box("ftyp", cat({Bytes{'i', 's', 'o', 'm'}, u32s({0}), Bytes(6, 'q')})),
            box("moov", {})}),
       "invalid alignment"},
      {"ftyp shorter than its fields", cat({box("ftyp", Bytes(6, 'a')), box("moov", {})}),
       "overrun error: type=ftyp, size=6, bits=64"},
      {"ftyp cut off by the end of the file", box("ftyp", Bytes(6, 'a')), "EOF"},
      {"ftyp brands cut off", cat({u32s({24}), Bytes{'f', 't', 'y', 'p'}, Bytes(12, 'a')}), "EOF"},
  };
  for (const Case& c : cases) {
    MemoryFile in(c.file);
    auto r = extractBoxes(in, paths({"moov/trak"}));
    EXPECT_EQ(r.err().message(), c.want) << c.name;
  }
}

// A top-level box that claims more than the file holds ends the top level. One the search
// descends into is read as far as the file goes: a header that the file does not hold is the
// end of the data, also where the box claims to end past 2^64 and a child would take the
// position back to the start of the file.
TEST(ExtractBoxes, ACutOffTopLevelBoxIsReadToTheEndOfTheFile) {
  Bytes trak = box("trak", box("mdia", Bytes(4, 0)));
  // With the 20-byte trak behind it, this header makes a file of 28 bytes that claims 100. Looking
  // for the next child then runs into the end of the file.
  Bytes moov100 = cat({u32s({100}), Bytes{'m', 'o', 'o', 'v'}});
  // In the case that finds a trak, 92 is 100 less the moov header, so the trak ends exactly where
  // the moov claims to end. No further header is needed, and the trak itself is not entered, so
  // its missing bytes cause no error.
  const struct {
    const char* name;
    Bytes file;
    size_t traks;  // found, when the search succeeds
    std::string err;
  } cases[] = {
      {"cut off inside a child header", cat({moov100, trak, Bytes(3, 0)}), 0, "EOF"},
      {"cut off after a child", cat({moov100, trak}), 0, "EOF"},
      {"64-bit size of 2^64 - 1", wrapsBackTo(trak), 0, "EOF"},
      // The trak fills the rest of the moov: found, and the moov has nothing more to read.
      {"cut off inside its last child",
       cat({moov100, u32s({92}), Bytes{'t', 'r', 'a', 'k'}, Bytes(10, 0)}), 1, ""},
      {"not wanted: passed over", cat({u32s({100}), Bytes{'f', 'r', 'e', 'e'}, trak}), 0, ""},
  };
  for (const auto& c : cases) {
    MemoryFile in(c.file);
    std::vector<BoxInfo> top;
    // `top` receives top-level boxes whether or not a path wants them, and keeps them when the
    // search fails, so the cases with an EOF can be checked through it as well.
    auto r = extractBoxes(in, paths({"moov/trak"}), &top);
    EXPECT_EQ(r.err().message(), c.err) << c.name;
    // value() must not be called on a failed result, so the count is compared just for the cases
    // without an error.
    if (r.ok()) {
      EXPECT_EQ(r.value().size(), c.traks) << c.name;
    }
    ASSERT_FALSE(top.empty()) << c.name;
    // The box keeps the size it claims instead of being trimmed to the file: the "free" box
    // reports 100 where 28 bytes exist.
    EXPECT_GT(top.back().size, c.file.size() - top.back().offset) << c.name;
  }
}

TEST(ExtractBoxesWithPayload, ScansOnlyBelowTheBoxAndDecodes) {
  // Version 0 stores the times and the duration in 32 bits, version 1 in 64. The timescale is
  // therefore the third number in mdhd0 but the fifth in mdhd1, and reading it at the wrong place
  // would give 4 or 0.
  Bytes mdhd0 = fullBox("mdhd", 0, 0, cat({u32s({1, 2, 90000, 4}), Bytes{0x55, 0xc4, 0, 0}}));
  Bytes mdhd1 =
      fullBox("mdhd", 1, 0, cat({u32s({0, 1, 0, 2, 48000, 0, 4}), Bytes{0x55, 0xc4, 0, 0}}));
  // The two stsz boxes show both forms: a common size of 0 is followed by one size per sample,
  // while a common size of 16 stands for all 9 samples and has no list behind it.
  Bytes stbl = box("stbl", cat({
                               fullBox("stsz", 0, 0, u32s({0, 3, 5, 6, 7})),
                               fullBox("stsz", 0, 0, u32s({16, 9})),
                               fullBox("stsc", 0, 0, u32s({2, 1, 4, 1, 3, 2, 1})),
                               fullBox("stco", 0, 0, u32s({2, 40, 0xFFFFFFFF})),
                               fullBox("co64", 0, 0, u32s({1, 1, 2})),
                               fullBox("stts", 0, 0, u32s({2, 3, 1001, 0, 7})),
                           }));
  Bytes trak = box("trak", box("mdia", cat({mdhd0, hdlrBox("meta"), mdhd1, box("minf", stbl)})));
  // A second track: a search below the first must not reach it.
  Bytes file = box("moov", cat({trak, box("trak", box("mdia", mdhd0))}));
  MemoryFile in(file);
  auto traks = extractBoxes(in, paths({"moov/trak"}));
  ASSERT_TRUE(traks.ok()) << traks.err().message();
  ASSERT_EQ(traks.value().size(), 2u);

  auto r = extractBoxesWithPayload(
      in, traks.value()[0],
      paths({"mdia/mdhd", "mdia/hdlr", "mdia/minf/stbl/stsz", "mdia/minf/stbl/stsc",
             "mdia/minf/stbl/stco", "mdia/minf/stbl/co64", "mdia/minf/stbl/stts", "mdia/minf"}));
  ASSERT_TRUE(r.ok()) << r.err().message();
  const std::vector<BoxWithPayload>& found = r.value();
  // Entering the second trak would add its mdhd as an eleventh box. The stbl is walked through but
  // not counted, since no path ends at it.
  ASSERT_EQ(found.size(), 10u);
  // Offsets count from the start of the file, not from the trak that was searched: the headers of
  // moov, trak and mdia lie in front.
  EXPECT_EQ(found[0].info.offset, 8u + 8 + 8);
  EXPECT_EQ(std::get<Mdhd>(found[0].payload).timescale, 90000u);
  EXPECT_EQ(std::get<Mdhd>(found[0].payload).version, 0);
  EXPECT_EQ(std::get<Hdlr>(found[1].payload).handlerType, boxType("meta"));
  EXPECT_EQ(std::get<Mdhd>(found[2].payload).timescale, 48000u);
  EXPECT_EQ(std::get<Mdhd>(found[2].payload).version, 1);
  // A container that is asked for by path is still reported, with std::monostate in place of
  // decoded fields.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(found[3].payload));  // minf
  const Stsz& sizes = std::get<Stsz>(found[4].payload);
  EXPECT_EQ(sizes.sampleSize, 0u);
  EXPECT_EQ(sizes.sampleCount, 3u);
  EXPECT_EQ(sizes.entrySize, (std::vector<uint32_t>{5, 6, 7}));
  const Stsz& same = std::get<Stsz>(found[5].payload);
  EXPECT_EQ(same.sampleSize, 16u);
  EXPECT_EQ(same.sampleCount, 9u);
  EXPECT_TRUE(same.entrySize.empty());
  const Stsc& stsc = std::get<Stsc>(found[6].payload);
  ASSERT_EQ(stsc.entries.size(), 2u);
  EXPECT_EQ(stsc.entries[1].firstChunk, 3u);
  EXPECT_EQ(stsc.entries[1].samplesPerChunk, 2u);
  EXPECT_EQ(stsc.entries[1].sampleDescriptionIndex, 1u);
  EXPECT_EQ(std::get<Stco>(found[7].payload).chunkOffset, (std::vector<uint32_t>{40, 0xFFFFFFFF}));
  // The words 1 and 2 form a single offset, high word first: 1 * 2^32 + 2.
  EXPECT_EQ(std::get<Co64>(found[8].payload).chunkOffset, (std::vector<uint64_t>{0x100000002}));
  const Stts& stts = std::get<Stts>(found[9].payload);
  ASSERT_EQ(stts.entries.size(), 2u);
  EXPECT_EQ(stts.entries[0].sampleCount, 3u);
  EXPECT_EQ(stts.entries[0].sampleDelta, 1001u);
  EXPECT_EQ(stts.entries[1].sampleDelta, 7u);
}

TEST(ExtractBoxesWithPayload, DecodeErrors) {
  // What follows the payload decides which error comes out. An stsz that promises 3 sizes and
  // holds 2 gives the array text when data follows, and EOF when the file ends there.
  Bytes after = box("free", Bytes(40, 0));  // the file goes on behind the payload
  // In the overrun texts, size counts the payload in bytes with the 4 bytes of version and flags,
  // and bits is where the field that does not fit would end. An mdhd of version 0 with two numbers
  // has 4 + 8 = 12 bytes, and its timescale would end at byte 16, which is bit 128. In version 1
  // the 24 bytes reach to the end of the timescale, and the 64-bit duration would end at bit 256.
  struct Case {
    const char* name;
    Bytes box;
    Bytes tail;
    std::string want;
  } cases[] = {
      {"hdlr version 1", fullBox("hdlr", 1, 0, Bytes(24, 0)), after, "unsupported box version"},
      {"mdhd version 2", fullBox("mdhd", 2, 0, Bytes(40, 0)), after, "unsupported box version"},
      {"stsz version 1", fullBox("stsz", 1, 0, u32s({4, 1})), after, "unsupported box version"},
      {"stsc version 1", fullBox("stsc", 1, 0, u32s({0})), after, "unsupported box version"},
      {"stco version 1", fullBox("stco", 1, 0, u32s({0})), after, "unsupported box version"},
      {"co64 version 1", fullBox("co64", 1, 0, u32s({0})), after, "unsupported box version"},
      {"stts version 1", fullBox("stts", 1, 0, u32s({0})), after, "unsupported box version"},
      {"stsz count", fullBox("stsz", 0, 0, u32s({0, 3, 1, 2})), after,
       "failed to read array completely: fieldName=\"EntrySize\""},
      {"stsc count", fullBox("stsc", 0, 0, u32s({2, 1, 1, 1})), after,
       "failed to read array completely: fieldName=\"Entries\""},
      {"stts count", fullBox("stts", 0, 0, u32s({1, 1})), after,
       "failed to read array completely: fieldName=\"Entries\""},
      {"stco count", fullBox("stco", 0, 0, u32s({1})), after,
       "failed to read array completely: fieldName=\"ChunkOffset\""},
      {"co64 count", fullBox("co64", 0, 0, u32s({1, 0})), after,
       "failed to read array completely: fieldName=\"ChunkOffset\""},
      {"stsz count at the end of the file", fullBox("stsz", 0, 0, u32s({0, 3, 1, 2})), {}, "EOF"},
      // Counts of 2^32-1 in a small file: checked against the payload before anything is
      // reserved for them.
      {"hostile stsz count", fullBox("stsz", 0, 0, u32s({0, 0xFFFFFFFF, 1})), Bytes(150, 0),
       "failed to read array completely: fieldName=\"EntrySize\""},
      {"hostile stsc count", fullBox("stsc", 0, 0, u32s({0xFFFFFFFF, 1, 1, 1})), after,
       "failed to read array completely: fieldName=\"Entries\""},
      {"hostile stts count", fullBox("stts", 0, 0, u32s({0xFFFFFFFF, 1, 1})), after,
       "failed to read array completely: fieldName=\"Entries\""},
      {"hostile stco count", fullBox("stco", 0, 0, u32s({0xFFFFFFFF, 1})), after,
       "failed to read array completely: fieldName=\"ChunkOffset\""},
      {"hostile co64 count", fullBox("co64", 0, 0, u32s({0xFFFFFFFF, 0, 1})), after,
       "failed to read array completely: fieldName=\"ChunkOffset\""},
      {"hostile stsz count at the end of the file",
       fullBox("stsz", 0, 0, u32s({0, 0xFFFFFFFF})),
       {},
       "EOF"},
      {"hostile stsc count at the end of the file",
       fullBox("stsc", 0, 0, u32s({0xFFFFFFFF})),
       {},
       "EOF"},
      {"mdhd shorter than its fields", fullBox("mdhd", 0, 0, u32s({0, 0})), after,
       "overrun error: type=mdhd, size=12, bits=128"},
      {"mdhd v1 shorter than its fields", fullBox("mdhd", 1, 0, u32s({0, 0, 0, 0, 1000})), after,
       "overrun error: type=mdhd, size=24, bits=256"},
      {"hdlr without reserved", fullBox("hdlr", 0, 0, Bytes{0, 0, 0, 0, 'm', 'e', 't', 'a'}), after,
       "overrun error: type=hdlr, size=12, bits=128"},
      {"stts count field missing", fullBox("stts", 0, 0, {}), after,
       "overrun error: type=stts, size=4, bits=64"},
      {"mdhd at the end of the file", fullBox("mdhd", 0, 0, u32s({0, 0})), {}, "EOF"},
  };
  for (const Case& c : cases) {
    Bytes file = cat({box("moov", box("trak", c.box)), c.tail});
    MemoryFile in(file);
    // Finding the trak does not decode its children, so this search has to succeed even though the
    // box inside is broken.
    auto traks = extractBoxes(in, paths({"moov/trak"}));
    ASSERT_TRUE(traks.ok()) << traks.err().message();
    ASSERT_EQ(traks.value().size(), 1u) << c.name;
    // The paths have one step because they start below the trak. The list is the same for all
    // cases, so the type of the box in the file selects the decoder.
    auto r = extractBoxesWithPayload(in, traks.value()[0],
                                     {{boxType("mdhd")},
                                      {boxType("hdlr")},
                                      {boxType("stsz")},
                                      {boxType("stsc")},
                                      {boxType("stco")},
                                      {boxType("co64")},
                                      {boxType("stts")}});
    EXPECT_EQ(r.err().message(), c.want) << c.name;
  }
}

TEST(ExtractBoxesWithPayload, PayloadCutOffByTheEndOfTheFile) {
  // The moov claims far more than the file holds; its stco entries end in the middle.
  Bytes stco = fullBox("stco", 0, 0, u32s({3, 1, 2, 3}));
  Bytes file = cat({u32s({1000}), Bytes{'m', 'o', 'o', 'v'}, stco});
  // The stco takes 8 + 4 + 4 + 12 = 28 bytes and ends at 36 behind the moov header. Cutting 6
  // leaves 30 bytes, which is halfway through the second entry at 28 to 32.
  file.erase(file.end() - 6, file.end());
  MemoryFile in(file);
  std::vector<BoxInfo> moov;
  // The moov is not entered here, so its claim of 1000 bytes does not fail the search. Searching
  // below it does fail: after the stco the next header would start at 36, past the end of the
  // file.
  ASSERT_TRUE(extractBoxes(in, paths({"moov"}), &moov).ok());
  ASSERT_EQ(moov.size(), 1u);
  // Finding fails before any decoding: the cut-off box header is reached first.
  EXPECT_EQ(extractBoxesWithPayload(in, moov[0], paths({"stco"})).err(), errEOF());

  BoxInfo stcoOnly = moov[0];
  // With a size of 36 the stco ends exactly where the moov does, so no further header is read. The
  // box is found, and the same error now comes from decoding its entries.
  stcoOnly.size = 8 + stco.size();
  EXPECT_EQ(extractBoxesWithPayload(in, stcoOnly, paths({"stco"})).err(), errEOF());
}

// The stsc decodes, but the stsz has version 3. That one failure takes the place of the whole
// result, so the caller does not get the stsc either.
TEST(ExtractBoxesWithPayload, EveryDecodeFailsTheWholeSearch) {
  Bytes file = box(
      "trak", cat({fullBox("stsc", 0, 0, u32s({0})), fullBox("stsz", 3, 0, {}), box("free", {})}));
  MemoryFile in(file);
  auto trak = extractBoxes(in, paths({"trak"}));
  ASSERT_TRUE(trak.ok()) << trak.err().message();
  ASSERT_EQ(trak.value().size(), 1u);
  auto r = extractBoxesWithPayload(in, trak.value()[0], paths({"stsc", "stsz"}));
  EXPECT_EQ(r.err().message(), "unsupported box version");
  // With the stsz left out of the paths it is not decoded, and the same trak succeeds. An entry
  // count of 0 is valid and gives an empty table.
  auto stsc = extractBoxesWithPayload(in, trak.value()[0], paths({"stsc"}));
  ASSERT_TRUE(stsc.ok()) << stsc.err().message();
  EXPECT_TRUE(std::get<Stsc>(stsc.value()[0].payload).entries.empty());
}

}  // namespace
}  // namespace tw::mp4
