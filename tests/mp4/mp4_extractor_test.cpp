/*
 * Checks how an MP4 sample table becomes sample bytes and durations, and how the GPMF track is
 * found in a file. The first half feeds hand-made stsz, stsc, stco, co64 and stts values to
 * buildMp4Samples over files whose bytes tell their position, and wrapper files count, log or fail
 * the seeks and reads made. The second half puts whole files together box by box, or with the clip
 * generator, and runs them through extractGpmfSamples, mostly by way of indexedTrack. Error texts
 * are compared word for word, so a changed message fails here even when the behaviour stays the
 * same.
 */
#include "mp4/mp4_extractor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

#include "clipgen/mp4_builder.hpp"
#include "mp4/fixtures.hpp"
#include "support/telemetry.hpp"

namespace tw {
namespace {

// The samples of a file's GPMF track as its index gives them; a failure when it has no complete
// index (its samples are then searched for in its media data).
Result<IndexedTrack> indexedTrack(ReadSeeker& in) {
  // The result holds one of several kinds of source. A failure is passed on unchanged, so the
  // tests can compare its message, and a source other than IndexedTrack becomes an error of its
  // own, so that a test expecting an index can't pass on it.
  Result<TrackSource> r = extractGpmfSamples(in);
  if (!r.ok()) return r.err();
  // get_if gives null when the variant holds another alternative, which leads to the error below.
  // The track is moved out because r ends with this call.
  if (IndexedTrack* t = std::get_if<IndexedTrack>(&r.value())) return std::move(*t);
  return Error::make("no complete index");
}

using namespace mp4;
using namespace tw::testing;

// A file whose byte at position i is i % 251, so a sample's bytes tell where they were read.
Bytes numbered(size_t n) {
  // 251 is the largest prime below 256, so bytes that lie a power of two apart differ: position
  // 256 holds 5 where position 0 holds 0. The pattern repeats after 251 bytes, so offsets that far
  // apart can't be told from each other.
  Bytes b(n);
  for (size_t i = 0; i < n; i++) b[i] = uint8_t(i % 251);
  return b;
}

// Nothing is checked here: start + n must not pass the end of the file, or the iterators are
// invalid. Expected ranges therefore have to lie inside the test's file.
Bytes fileBytes(const Bytes& file, uint64_t start, uint64_t n) {
  return Bytes(file.begin() + start, file.begin() + start + n);
}

// Counts seeks and reads; reads past `budget` fail, so that code reading far more than it
// should fails a test instead of exhausting the machine's memory.
class CountingFile final : public ReadSeeker {
 public:
  // The budget counts calls of readExact, not bytes. The default of 2^30 calls is out of reach for
  // these tests, so only those that pass a budget are limited by it.
  explicit CountingFile(std::span<const uint8_t> data, int budget = 1 << 30)
      : inner_(data), budget_(budget) {}
  Result<uint64_t> seek(int64_t offset, Whence whence) override {
    // Counted before the inner file answers, so a refused seek counts too: the case with a chunk
    // offset of 2^64-1 expects one seek and no read.
    seeks++;
    return inner_.seek(offset, whence);
  }
  Error readExact(std::span<uint8_t> out) override {
    // The count goes up after the comparison and also for a refused call. With a budget of 2 the
    // first two reads pass, the third fails, and reads then stands at 3.
    if (reads++ >= budget_) return Error::make("read budget used up");
    return inner_.readExact(out);
  }
  // Asking for the size isn't counted, so a table can be refused by comparing it with the file's
  // size and still show 0 seeks and 0 reads.
  Result<uint64_t> size() override { return inner_.size(); }
  int seeks = 0, reads = 0;

 private:
  MemoryFile inner_;
  int budget_;
};

// ---- Sample table expansion ----

Stsz sizes(uint32_t size, uint32_t count) {
  // One size common to all samples, with an empty list of single sizes. The count is only a claim:
  // tests pass up to 2^32-1 without any memory being needed for it.
  return {size, count, {}};
}
// A common size of 0 marks that each sample has its own size in the list, and the count is taken
// from that list so the two agree.
Stsz eachSize(std::vector<uint32_t> s) {
  return {0, uint32_t(s.size()), s};
}
// Each pair is the first chunk of a run, counted from 1, and the samples per chunk, which holds
// until the next run starts. Runs {1, 3} and {3, 1} over four chunks give 3, 3, 1 and 1 samples.
// The fixed 1 is the sample description index.
Stsc runs(std::vector<std::pair<uint32_t, uint32_t>> r) {
  Stsc s;
  for (auto [first, perChunk] : r) s.entries.push_back({first, perChunk, 1});
  return s;
}
// Each pair is a number of samples and the duration that each of them gets. A count of 0 is
// allowed and covers no sample.
Stts durations(std::vector<std::pair<uint32_t, uint32_t>> r) {
  Stts s;
  for (auto [count, delta] : r) s.entries.push_back({count, delta});
  return s;
}

// An expected sample, given by its place in the file rather than by its bytes. The tests cut the
// bytes from the file when they compare, and the places also show which samples lie back to back.
struct Want {
  uint64_t start;
  uint32_t size;
  uint32_t duration;
};

// n samples of `size` bytes back to back from `start`.
std::vector<Want> backToBack(uint64_t start, int n, uint32_t size, uint32_t duration = 1) {
  std::vector<Want> w;
  for (int i = 0; i < n; i++) w.push_back({start + uint64_t(i) * size, size, duration});
  return w;
}

// Puts the samples of several chunks in one list, in the order given, which has to be track order
// because results are compared index by index.
std::vector<Want> join(std::initializer_list<std::vector<Want>> parts) {
  std::vector<Want> w;
  for (const auto& p : parts) w.insert(w.end(), p.begin(), p.end());
  return w;
}

// The number of samples is the least of what stsz counts, stts covers and the chunks hold. The
// first run also serves chunks before its own first chunk. The walk moves on by at most one run
// per chunk: with first chunks 1, 2, 2, 5 and 1, 2, 3, 4 samples per chunk, the five chunks hold
// 1, 2, 3, 3 and 4, so chunk 2 still uses the first of the two runs that start there.
TEST(BuildMp4Samples, WalksChunksRunsSizesAndDurations) {
  struct Case {
    const char* name;
    Stsz stsz;
    Stsc stsc;
    std::vector<uint32_t> chunks;
    Stts stts;
    std::vector<Want> want;
  } cases[] = {
      {"one run of four over three chunks",
       sizes(2, 12),
       runs({{1, 4}}),
       {0, 100, 200},
       durations({{12, 1}}),
       join({backToBack(0, 4, 2), backToBack(100, 4, 2), backToBack(200, 4, 2)})},
      {"runs 3 then 1",
       sizes(2, 8),
       runs({{1, 3}, {3, 1}}),
       {0, 50, 100, 150},
       durations({{8, 1}}),
       join({backToBack(0, 3, 2), backToBack(50, 3, 2), backToBack(100, 1, 2),
             backToBack(150, 1, 2)})},
      {"only run starts at chunk 2",
       sizes(2, 4),
       runs({{2, 2}}),
       {0, 50},
       durations({{4, 1}}),
       join({backToBack(0, 2, 2), backToBack(50, 2, 2)})},
      {"first chunks 1,2,2,5 move one run per chunk",
       sizes(2, 100),
       runs({{1, 1}, {2, 2}, {2, 3}, {5, 4}}),
       {0, 40, 80, 120, 160},
       durations({{100, 1}}),
       join({backToBack(0, 1, 2), backToBack(40, 2, 2), backToBack(80, 3, 2), backToBack(120, 3, 2),
             backToBack(160, 4, 2)})},
      {"chunk holding no samples",
       sizes(2, 9),
       runs({{1, 2}, {2, 0}, {3, 1}}),
       {0, 50, 100},
       durations({{9, 1}}),
       join({backToBack(0, 2, 2), backToBack(100, 1, 2)})},
      {"stsc without entries", sizes(2, 9), runs({}), {0, 50}, durations({{9, 1}}), {}},
      {"no chunks", sizes(2, 9), runs({}), {}, durations({{9, 1}}), {}},
      {"stts covers fewer samples",
       sizes(2, 4),
       runs({{1, 4}}),
       {0},
       durations({{2, 5}}),
       backToBack(0, 2, 2, 5)},
      {"stsz counts fewer samples",
       sizes(2, 3),
       runs({{1, 4}}),
       {0},
       durations({{10, 5}}),
       backToBack(0, 3, 2, 5)},
      {"chunks hold fewer samples",
       sizes(2, 5),
       runs({{1, 2}}),
       {10},
       durations({{5, 5}}),
       backToBack(10, 2, 2, 5)},
      {"duration runs, empty run skipped",
       sizes(1, 3),
       runs({{1, 3}}),
       {0},
       durations({{1, 7}, {0, 9}, {2, 8}}),
       {{0, 1, 7}, {1, 1, 8}, {2, 1, 8}}},
      {"sizes per sample with an empty sample",
       eachSize({3, 0, 2}),
       runs({{1, 3}}),
       {10},
       durations({{3, 4}}),
       {{10, 3, 4}, {13, 0, 4}, {13, 2, 4}}},
      {"common size 16",
       sizes(16, 3),
       runs({{1, 3}}),
       {0},
       durations({{3, 1}}),
       backToBack(0, 3, 16)},
      {"sample count 0", sizes(16, 0), runs({{1, 3}}), {0}, durations({{3, 1}}), {}},
  };
  // The highest byte the cases use is 207, from four samples of 2 bytes in the chunk at 200, so
  // 300 bytes leave every expected sample inside the file.
  Bytes file = numbered(300);
  for (const Case& c : cases) {
    Stco stco{c.chunks};
    // A new file for each case, so that the counts of seeks and reads start at zero.
    CountingFile in(file);
    auto r = buildMp4Samples(in, &c.stsz, &c.stsc, &stco, nullptr, &c.stts);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.err().message();
    // This has to stop the test on a mismatch, because the loop below indexes the result by the
    // expected count.
    ASSERT_EQ(r.value().size(), c.want.size()) << c.name;
    for (size_t i = 0; i < c.want.size(); i++) {
      const Want& w = c.want[i];
      EXPECT_EQ(bytesOf(r.value()[i].Data),
                Bytes(file.begin() + w.start, file.begin() + w.start + w.size))
          << c.name << " sample " << i;
      EXPECT_EQ(r.value()[i].Duration, w.duration) << c.name << " sample " << i;
    }
    // One seek and one read per run of samples that lie back to back.
    int together = 0;
    // A sample starts a new run when it is the first or doesn't begin where the one before it
    // ends. Chunks at 0, 50, 100 and 150 make four runs, while the samples at 10, 13 and 13 with
    // sizes 3, 0 and 2 make one, as an empty sample doesn't break a run. Cases that want no
    // samples expect no seek and no read.
    for (size_t i = 0; i < c.want.size(); i++) {
      together += i == 0 || c.want[i].start != c.want[i - 1].start + c.want[i - 1].size;
    }
    EXPECT_EQ(in.seeks, together) << c.name;
    EXPECT_EQ(in.reads, together) << c.name;
  }
}

// The two tables point at different bytes, so the data shows which one was used: stco leads to 0
// and 10, co64 to 50 and 60.
TEST(BuildMp4Samples, ChunkOffsetsFromStcoBeforeCo64) {
  Bytes file = numbered(100);
  Stsz stsz = sizes(4, 2);
  Stsc stsc = runs({{1, 1}});
  Stts stts = durations({{2, 3}});
  Stco stco{{0, 10}};
  Co64 co64{{50, 60}};

  // The same file serves both calls. The first leaves its position at 64, so the second gets the
  // right bytes only because it seeks before it reads.
  MemoryFile in(file);
  auto only64 = buildMp4Samples(in, &stsz, &stsc, nullptr, &co64, &stts);
  ASSERT_TRUE(only64.ok());
  ASSERT_EQ(only64.value().size(), 2u);
  EXPECT_EQ(bytesOf(only64.value()[0].Data), (Bytes{50, 51, 52, 53}));
  EXPECT_EQ(bytesOf(only64.value()[1].Data), (Bytes{60, 61, 62, 63}));

  // With both tables present the second sample must come from offset 10. Had co64 been taken, it
  // would begin with 60.
  auto both = buildMp4Samples(in, &stsz, &stsc, &stco, &co64, &stts);
  ASSERT_TRUE(both.ok());
  ASSERT_EQ(both.value().size(), 2u);
  EXPECT_EQ(bytesOf(both.value()[1].Data), (Bytes{10, 11, 12, 13}));
}

// Each case leaves out one box. The co64 argument is null throughout, so a null stco means no
// chunk offsets at all. The error must come before the file is touched, which the counts of zero
// check.
TEST(BuildMp4Samples, MissingBoxesReadNothing) {
  Bytes file = numbered(100);
  Stsz stsz = sizes(4, 2);
  Stsc stsc = runs({{1, 1}});
  Stts stts = durations({{2, 3}});
  Stco stco{{0, 10}};
  struct Case {
    const char* name;
    const Stsz* stsz;
    const Stsc* stsc;
    const Stco* stco;
    const Stts* stts;
  } cases[] = {
      {"no stsz", nullptr, &stsc, &stco, &stts},
      {"no stsc", &stsz, nullptr, &stco, &stts},
      {"no chunk offsets", &stsz, &stsc, nullptr, &stts},
      {"no stts", &stsz, &stsc, &stco, nullptr},
  };
  for (const Case& c : cases) {
    CountingFile in(file);
    auto r = buildMp4Samples(in, c.stsz, c.stsc, c.stco, nullptr, c.stts);
    EXPECT_EQ(r.err().message(), "stbl boxes (stsz, stsc, stts, stco/co64) 不完整") << c.name;
    EXPECT_EQ(in.seeks + in.reads, 0) << c.name;
  }
}

// The number in the message counts through the whole track, not within a chunk: with three samples
// in each of the chunks at 0 and 30, the third of the second chunk is sample 5, at byte 50 of a
// 50-byte file. A sample that starts at or behind the end gives EOF, one that starts inside and
// runs over it gives unexpected EOF, such as sample 4 at bytes 45 to 55.
TEST(BuildMp4Samples, ReadAndSeekFailuresNameTheTrackWideIndex) {
  Bytes file = numbered(50);
  struct Case {
    const char* name;
    Stsz stsz;
    Stsc stsc;
    std::vector<uint64_t> chunks;
    Stts stts;
    std::string want;
    // Null where the seek itself is refused; the cause is then left unchecked and only the message
    // counts.
    const Error* cause;
  } cases[] = {
      {"sixth sample past the end",
       sizes(10, 8),
       runs({{1, 3}}),
       {0, 30},
       durations({{8, 1}}),
       "read sample 5 failed: EOF",
       &errEOF()},
      {"file ends inside a sample",
       sizes(10, 8),
       runs({{1, 8}}),
       {5},
       durations({{8, 1}}),
       "read sample 4 failed: unexpected EOF",
       &errUnexpectedEOF()},
      {"offset of 2^63",
       sizes(1, 2),
       runs({{1, 1}}),
       {0, uint64_t(1) << 63},
       durations({{2, 1}}),
       "seek to sample 1 failed: seek memory: invalid argument",
       nullptr},
      {"offset of 2^64-1",
       sizes(1, 1),
       runs({{1, 1}}),
       {~uint64_t(0)},
       durations({{1, 1}}),
       "seek to sample 0 failed: seek memory: invalid argument",
       nullptr},
      {"just below 2^63",
       sizes(1, 1),
       runs({{1, 1}}),
       {(uint64_t(1) << 63) - 1},
       durations({{1, 1}}),
       "read sample 0 failed: EOF",
       &errEOF()},
      // Claimed counts far beyond the file: answered at the first missing byte.
      {"2^32-1 one-byte samples",
       sizes(1, 0xFFFFFFFF),
       runs({{1, 0xFFFFFFFF}}),
       {0},
       durations({{0xFFFFFFFF, 1}}),
       "read sample 50 failed: EOF",
       &errEOF()},
      {"4 GiB sample inside the file",
       sizes(0xFFFFFFFF, 1),
       runs({{1, 1}}),
       {10},
       durations({{1, 1}}),
       "read sample 0 failed: unexpected EOF",
       &errUnexpectedEOF()},
      {"4 GiB sample behind the file",
       sizes(0xFFFFFFFF, 1),
       runs({{1, 1}}),
       {50},
       durations({{1, 1}}),
       "read sample 0 failed: EOF",
       &errEOF()},
  };
  for (const Case& c : cases) {
    // The offsets go through co64 because stco holds 32 bits. A seek takes a signed 64-bit offset,
    // so 2^63-1 is the largest that can be asked for and ends in EOF, while 2^63 and above are
    // refused as invalid.
    Co64 co64{c.chunks};
    MemoryFile in(file);
    auto r = buildMp4Samples(in, &c.stsz, &c.stsc, nullptr, &co64, &c.stts);
    EXPECT_EQ(r.err().message(), c.want) << c.name;
    if (c.cause) {
      EXPECT_TRUE(r.err().cause() == *c.cause) << c.name;
    }
  }
}

// The file's size as taken at the start, though it holds more: it has grown since.
class GrownFile final : public ReadSeeker {
 public:
  GrownFile(std::span<const uint8_t> data, uint64_t sizeAtStart)
      : inner_(data), sizeAtStart_(sizeAtStart) {}
  Result<uint64_t> seek(int64_t offset, Whence whence) override {
    Result<uint64_t> r = inner_.seek(offset, whence);
    // Reads carry no position of their own, so the place is kept from the seeks. A failed seek
    // leaves it as it was.
    if (r.ok()) pos_ = r.value();
    return r;
  }
  Error readExact(std::span<uint8_t> out) override {
    // Noted before the read is tried, so the log shows what was asked for, including reads that
    // fail.
    reads.emplace_back(pos_, out.size());
    pos_ += out.size();
    return inner_.readExact(out);
  }
  // The smaller size is only reported. Seeks and reads still go to all the data, which is what
  // makes the file look as if it had grown.
  Result<uint64_t> size() override { return sizeAtStart_; }
  std::vector<std::pair<uint64_t, size_t>> reads;  // position and size

 private:
  MemoryFile inner_;
  uint64_t sizeAtStart_;
  uint64_t pos_ = 0;
};

// A file whose reads fail when they take byte `bad` (a damaged spot of a card).
class BadByteFile final : public ReadSeeker {
 public:
  BadByteFile(std::span<const uint8_t> data, uint64_t bad) : inner_(data), bad_(bad) {}
  Result<uint64_t> seek(int64_t offset, Whence whence) override {
    Result<uint64_t> r = inner_.seek(offset, whence);
    if (r.ok()) pos_ = r.value();
    return r;
  }
  Error readExact(std::span<uint8_t> out) override {
    // The read takes the bytes from pos_ up to, but not including, pos_ + size. A read of 10 bytes
    // at 20 meets byte 25, one at 10 doesn't, and an empty read never fails here.
    if (pos_ <= bad_ && bad_ < pos_ + out.size()) {
      return Error::make("read error at byte " + std::to_string(bad_));
    }
    pos_ += out.size();
    return inner_.readExact(out);
  }
  Result<uint64_t> size() override { return inner_.size(); }

 private:
  MemoryFile inner_;
  uint64_t bad_;
  uint64_t pos_ = 0;
};

// A file whose first read of more than `once` bytes from `from` on fails; every read is noted.
class FlakyFile final : public ReadSeeker {
 public:
  FlakyFile(std::span<const uint8_t> data, size_t once, uint64_t from)
      : inner_(data), once_(once), from_(from) {}
  Result<uint64_t> seek(int64_t offset, Whence whence) override {
    Result<uint64_t> r = inner_.seek(offset, whence);
    if (r.ok()) pos_ = r.value();
    return r;
  }
  Error readExact(std::span<uint8_t> out) override {
    // Noted ahead of the check below, so the read that fails is in the log as well, followed by
    // those made to replace it.
    reads.push_back({pos_, out.size()});
    // Reads of `once` bytes or fewer never fail here, so a retry in smaller pieces works. failed_
    // lets just one read fail, and pos_ stays where it was when it does.
    if (out.size() > once_ && pos_ >= from_ && !failed_) {
      failed_ = true;
      return Error::make("a passing failure");
    }
    pos_ += out.size();
    return inner_.readExact(out);
  }
  Result<uint64_t> size() override { return inner_.size(); }
  std::vector<std::pair<uint64_t, size_t>> reads;  // position and size

 private:
  MemoryFile inner_;
  size_t once_;
  uint64_t from_;
  bool failed_ = false;
  uint64_t pos_ = 0;
};

TEST(BuildMp4Samples, FilesThatGrowOrFailWhileRead) {
  const Bytes file = numbered(50);
  const Stsz stsz = sizes(10, 4);
  const Stsc stsc = runs({{1, 4}});
  const Stco stco{{0}};
  const Stts stts = durations({{4, 7}});
  // Samples past the size taken at first are read all the same.
  GrownFile grown(file, 20);
  // The samples fill bytes 0 to 40 without a gap. The reported size of 20 falls between samples 1
  // and 2, so two lie within it and two past it.
  auto r = buildMp4Samples(grown, &stsz, &stsc, &stco, nullptr, &stts);
  ASSERT_TRUE(r.ok()) << r.err().message();
  ASSERT_EQ(r.value().size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(bytesOf(r.value()[i].Data), fileBytes(file, 10 * i, 10)) << i;
    EXPECT_EQ(r.value()[i].Duration, 7u);
  }
  // The first sample past that size is read once, as the table is walked, from one byte past
  // the size on; the ones in the file then in one go, and the rest each on its own.
  const std::vector<std::pair<uint64_t, size_t>> reads = {
      {20, 1}, {21, 9}, {0, 20}, {30, 1}, {31, 9}};
  // Compared in order, so the sequence is fixed as well as the sizes: 1 + 9 bytes are sample 2, 20
  // bytes are samples 0 and 1, and the last 1 + 9 are sample 3.
  EXPECT_EQ(grown.reads, reads);
  // A read the system refuses names its sample, also inside samples read in one go.
  const Stsc oneEach = runs({{1, 1}});
  // Samples of 10 bytes at these offsets leave gaps of 2, so none can be joined and each takes a
  // read. The budget of 2 covers samples 0 and 1, and the third read, for sample 2, fails.
  const Stco apart{{0, 12, 24, 36}};
  CountingFile failing(file, 2);
  r = buildMp4Samples(failing, &stsz, &oneEach, &apart, nullptr, &stts);
  EXPECT_EQ(r.err().message(), "read sample 2 failed: read budget used up");
  // All four samples form one run here. Byte 25 lies in sample 2, at bytes 20 to 30, so the
  // message must name that sample and not the first of the run.
  BadByteFile bad(file, 25);
  r = buildMp4Samples(bad, &stsz, &stsc, &stco, nullptr, &stts);
  EXPECT_EQ(r.err().message(), "read sample 2 failed: read error at byte 25");
  // A read of samples in one go that fails is made again sample by sample, those of its run
  // only, into their own places; here it works the second time. The first run fails, or the
  // second.
  const Stsc twoEach = runs({{1, 2}});
  // Two runs of 20 bytes, at 0 and at 30. Only reads of a whole run are larger than the 10 bytes
  // given to FlakyFile, so only they can fail and the single samples can't.
  const Stco twoRuns{{0, 30}};
  const struct {
    uint64_t from;
    std::vector<std::pair<uint64_t, size_t>> reads;  // position and size
  } flakyCases[] = {
      {0, {{0, 20}, {0, 10}, {10, 10}, {30, 20}}},
      {30, {{0, 20}, {30, 20}, {30, 10}, {40, 10}}},
  };
  for (const auto& c : flakyCases) {
    // With `from` 0 the read of the first run fails and is replaced by reads at 0 and 10; the
    // second run then passes, as the one failure is spent. With `from` 30 the first run passes and
    // the second is replaced by reads at 30 and 40.
    FlakyFile flaky(file, 10, c.from);
    r = buildMp4Samples(flaky, &stsz, &twoEach, &twoRuns, nullptr, &stts);
    ASSERT_TRUE(r.ok()) << r.err().message();
    const uint64_t starts[] = {0, 10, 30, 40};
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(bytesOf(r.value()[i].Data), fileBytes(file, starts[i], 10)) << c.from << ", " << i;
    }
    EXPECT_EQ(flaky.reads, c.reads) << c.from;
  }
}

// A table that claims more than the file holds is answered at the first sample that is not
// there, with one seek and one read and before any sample ahead of it is read; samples that
// add up to more bytes than the file has are refused before anything is read. Reading the
// claimed samples instead would fail on the read budget.
TEST(BuildMp4Samples, HostileTablesAreAnsweredBeforeReading) {
  constexpr uint32_t kMax = 0xFFFFFFFF;
  const Bytes file = numbered(1 << 20);
  struct Case {
    const char* name;
    Stsz stsz;
    Stsc stsc;
    std::vector<uint64_t> chunks;
    Stts stts;
    std::string want;
    int seeks, reads;
  } cases[] = {
      {"2^32-1 one-byte samples in one chunk",
       sizes(1, kMax),
       runs({{1, kMax}}),
       {1000},
       durations({{kMax, 1}}),
       "read sample 1047576 failed: EOF",
       1,
       1},
      {"4 GiB sample in a 1 MiB file",
       sizes(kMax, 1),
       runs({{1, 1}}),
       {10},
       durations({{1, 1}}),
       "read sample 0 failed: unexpected EOF",
       1,
       1},
      {"third sample behind the end",
       sizes(16, 3),
       runs({{1, 1}}),
       {0, 16, 1 << 20},
       durations({{3, 1}}),
       "read sample 2 failed: EOF",
       1,
       1},
      {"chunk offset 2^64-1 after good ones",
       sizes(1, 3),
       runs({{1, 1}}),
       {0, 10, ~uint64_t(0)},
       durations({{3, 1}}),
       "seek to sample 2 failed: seek memory: invalid argument",
       1,
       0},
      {"100000 chunks on the same bytes", sizes(1 << 19, 100000), runs({{1, 1}}),
       std::vector<uint64_t>(100000, 0), durations({{100000, 1}}),
       "样本表无效: 到样本 2 为止样本共 1572864 字节，超过文件大小 1048576 字节，样本相互重叠", 0,
       0},
  };
  for (const Case& c : cases) {
    Co64 co64{c.chunks};
    // Two reads are one more than any case expects, so code that starts to read the claimed
    // samples soon gets the budget's error in place of the wanted one.
    CountingFile in(file, 2);
    auto r = buildMp4Samples(in, &c.stsz, &c.stsc, nullptr, &co64, &c.stts);
    EXPECT_EQ(r.err().message(), c.want) << c.name;
    EXPECT_EQ(in.seeks, c.seeks) << c.name;
    EXPECT_EQ(in.reads, c.reads) << c.name;
  }
}

// Only samples that follow each other in the file are read in one go: one that lies on, or
// before, the bytes of the sample before it is read on its own. The file is large enough that
// a read of both as one run would succeed, with the wrong bytes for the second.
TEST(BuildMp4Samples, SamplesSharingBytesOrGoingBackAreReadOnTheirOwn) {
  // Two samples of 50 bytes come to 100, below the file's 200, so the check on the sum lets these
  // tables through and only the way they are read is tested.
  const Bytes file = numbered(200);
  Stsz stsz = sizes(50, 2);
  Stsc stsc = runs({{1, 1}});
  Stts stts = durations({{2, 1}});
  const struct {
    const char* name;
    Stco chunks;
  } cases[] = {
      {"the same bytes", {{10, 10}}},
      {"overlapping", {{10, 30}}},
      {"backwards", {{60, 10}}},
  };
  for (const auto& c : cases) {
    MemoryFile in(file);
    auto r = buildMp4Samples(in, &stsz, &stsc, &c.chunks, nullptr, &stts);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.err().message();
    ASSERT_EQ(r.value().size(), 2u) << c.name;
    for (size_t i = 0; i < 2; i++) {
      EXPECT_EQ(bytesOf(r.value()[i].Data), fileBytes(file, c.chunks.chunkOffset[i], 50))
          << c.name << " sample " << i;
    }
  }

  MemoryFile in(file);
  // Each sample alone would fit, at bytes 10 to 111. Only their sum is too large, so the refusal
  // can come from nothing else.
  Stsz more = sizes(101, 2);  // 202 bytes from a 200-byte file
  Stco same{{10, 10}};
  auto refused = buildMp4Samples(in, &more, &stsc, &same, nullptr, &stts);
  EXPECT_EQ(refused.err().message(),
            "样本表无效: 到样本 1 为止样本共 202 字节，超过文件大小 200 字节，样本相互重叠");
}

// ---- Track discovery ----

// Two samples of 4 bytes, the first inside the "mdat" of withData and the second far behind.
Bytes secondSampleMissing() {
  // The payloads begin with their entry count, except stsz, which has the common size 4 before the
  // count 2. One sample per chunk puts sample 0 at byte 8 and sample 1 at 100000, far past any
  // file built here.
  return cat({fullBox("stts", 0, 0, u32s({1, 2, 1001})), fullBox("stsc", 0, 0, u32s({1, 1, 1, 1})),
              fullBox("stsz", 0, 0, u32s({4, 2})), fullBox("stco", 0, 0, u32s({2, 8, 100000}))});
}

// The caller gives the children of mdia, so a test can choose which mdhd and hdlr boxes there are
// and in what order. The sample table goes where a reader looks for it, in mdia, minf, stbl.
Bytes trakBox(const Bytes& mdiaChildren, const Bytes& stbl) {
  return box("trak", cat({fullBox("tkhd", 0, 0, Bytes(80, 0)),
                          box("mdia", cat({mdiaChildren, box("minf", box("stbl", stbl))}))}));
}

Bytes metaTrak(const Bytes& stbl, uint32_t timescale = 1000) {
  return trakBox(cat({mdhdBox(timescale), hdlrBox("meta")}), stbl);
}

// A moov that holds `trak` alone, cut off `before` its box of that type, or by `bytes` at its
// end. The trak fills the moov, so the moov's own search meets no end of the file.
Bytes cutMoov(const Bytes& trak, std::string_view before, size_t bytes = 0) {
  // The boxes keep the sizes they had when whole, so after the cut they claim more bytes than the
  // file has, as in a recording that stopped early.
  const Bytes moov = box("moov", trak);
  const auto type = std::search(moov.begin(), moov.end(), before.begin(), before.end());
  // A box's type follows its 4-byte size, so cutting 4 bytes ahead of the type drops the whole
  // box. `bytes` counts only when `before` is empty. `before` must occur in the moov: otherwise
  // the search gives the end and merely the last 4 bytes go.
  return Bytes(moov.begin(), before.empty() ? moov.end() - ptrdiff_t(bytes) : type - 4);
}

// "mdat" at the start holds numbered bytes; its payload starts at offset 8.
Bytes withData(std::initializer_list<Bytes> traks) {
  Bytes moov;
  for (const Bytes& t : traks) clipgen::append(moov, t);
  // The first 8 bytes are dropped to make up for the box header, so each payload byte holds its
  // own file offset: offset 8 holds 8, and the last, 47, holds 47. The mdat stands before the
  // moov, so these offsets don't depend on the moov's size.
  Bytes data = numbered(48);
  data.erase(data.begin(), data.begin() + 8);
  return cat({box("mdat", data), box("moov", moov)});
}

// A track that isn't taken for GPMF, or is too damaged to tell, is passed over, and if none is
// left the message says that no track was found. Broken boxes at the top level or directly in the
// moov fail the search for tracks. Once a meta track is chosen, a fault in its mdhd or stbl ends
// the extraction, even with a good meta track behind it, as the case of mdhd version 2 shows.
TEST(ExtractGpmfSamples, TrackDiscoveryFailures) {
  Bytes good = stblChildren(2, 4, 8);
  // The trak holds just 8 bytes, the header of an mdia that claims 200, so its handler can't be
  // reached.
  Bytes damaged = box("trak", cat({u32s({200}), Bytes{'m', 'd', 'i', 'a'}}));
  struct Case {
    const char* name;
    Bytes file;
    std::string want;
  } cases[] = {
      {"empty file", {}, "未在此文件中找到 GPMF 数据轨道"},
      {"no moov and no mdat", box("free", Bytes(20, 0)), "未在此文件中找到 GPMF 数据轨道"},
      {"moov without trak", box("moov", box("mvhd", Bytes(4, 0))),
       "未在此文件中找到 GPMF 数据轨道"},
      {"handler differs in case",
       withData({trakBox(cat({mdhdBox(1000), hdlrBox("META")}), good),
                 trakBox(cat({mdhdBox(1000), hdlrBox("Meta")}), good)}),
       "未在此文件中找到 GPMF 数据轨道"},
      {"meta only in a second hdlr",
       withData({trakBox(cat({mdhdBox(1000), hdlrBox("vide"), hdlrBox("meta")}), good)}),
       "未在此文件中找到 GPMF 数据轨道"},
      {"meta hdlr of version 1",
       withData({trakBox(cat({mdhdBox(1000), hdlrBox("meta", 1)}), good)}),
       "未在此文件中找到 GPMF 数据轨道"},
      {"only a damaged trak", withData({damaged}), "未在此文件中找到 GPMF 数据轨道"},
      {"top level invalid size", cat({u32s({1}), Bytes{'m', 'd', 'a', 't'}, u32s({0, 0})}),
       "无法提取 moov/trak boxes: invalid size"},
      // Without media data a cut-off moov is read as far as the file goes.
      {"moov cut off after its trak, no mdat",
       cat({u32s({500}), Bytes{'m', 'o', 'o', 'v'}, metaTrak(good)}),
       "无法提取 moov/trak boxes: EOF"},
      {"moov cut off in the sample table, no mdat", cutMoov(metaTrak(good), "", 6),
       "无法提取 stbl boxes: EOF"},
      {"moov cut off before the sample table, no mdat", cutMoov(metaTrak(good), "stbl"),
       "无法提取 stbl boxes: EOF"},
      // The handler search of a trak that the file cuts short fails: the trak is passed over.
      {"moov cut off before the handler, no mdat", cutMoov(metaTrak(good), "hdlr"),
       "未在此文件中找到 GPMF 数据轨道"},
      {"moov of 2^64 - 1 bytes wrapping back to a trak", wrapsBackTo(metaTrak(good)),
       "无法提取 moov/trak boxes: EOF"},
      {"moov child too large",
       box("moov", cat({metaTrak(good), u32s({64}), Bytes{'u', 'd', 't', 'a'}})),
       "无法提取 moov/trak boxes: too large box size: type=udta, size=64, actualBufSize=8"},
      {"ftyp brands not whole",
       cat({box("ftyp", cat({Bytes{'m', 'p', '4', '1'}, u32s({0}), Bytes(5, 'x')})),
            withData({metaTrak(good)})}),
       "无法提取 moov/trak boxes: invalid alignment"},
      // Only a file without a complete moov is a cut recording, however its boxes start.
      {"ftyp brands not whole, between the media data and a complete moov",
       cat({box("mdat", Bytes(40, 1)),
            box("ftyp", cat({Bytes{'m', 'p', '4', '1'}, u32s({0}), Bytes(5, 'x')})),
            box("moov", metaTrak(good))}),
       "无法提取 moov/trak boxes: invalid alignment"},
      {"top level invalid size after the media data",
       cat({box("mdat", Bytes(40, 1)), u32s({1}), Bytes{'f', 'r', 'e', 'e'}, u32s({0, 0}),
            box("moov", metaTrak(good))}),
       "无法提取 moov/trak boxes: invalid size"},
      {"mdhd version 2",
       withData({trakBox(cat({fullBox("mdhd", 2, 0, Bytes(40, 0)), hdlrBox("meta")}), good),
                 metaTrak(good)}),
       "无法提取 mdhd box: unsupported box version"},
      {"no mdhd", withData({trakBox(hdlrBox("meta"), good)}), "无法提取 mdhd box: 未找到 mdhd box"},
      {"stsz version 1", withData({metaTrak(cat({good, fullBox("stsz", 1, 0, u32s({4, 2}))}))}),
       "无法提取 stbl boxes: unsupported box version"},
      {"stsz counts more entries than it holds",
       withData({metaTrak(cat({fullBox("stsz", 0, 0, u32s({0, 3, 4, 4})), good}))}),
       "无法提取 stbl boxes: failed to read array completely: fieldName=\"EntrySize\""},
      {"stray bytes in stbl", withData({metaTrak(cat({good, Bytes(3, 0)}))}),
       "无法提取 stbl boxes: unexpected EOF"},
      {"no stts",
       withData({metaTrak(
           cat({fullBox("stsc", 0, 0, u32s({1, 1, 1, 1})), fullBox("stsz", 0, 0, u32s({4, 1})),
                fullBox("stco", 0, 0, u32s({1, 8}))}))}),
       "stbl boxes (stsz, stsc, stts, stco/co64) 不完整"},
      {"sample behind the end of the file", withData({metaTrak(secondSampleMissing())}),
       "read sample 1 failed: EOF"},
  };
  for (const Case& c : cases) {
    MemoryFile in(c.file);
    // Called through indexedTrack, so a file whose samples would be searched for in its media data
    // gives "no complete index" and can't be mistaken for one of the wanted failures.
    Result<IndexedTrack> r = indexedTrack(in);
    EXPECT_EQ(r.err().message(), c.want) << c.name;
  }
}

// Messages gain a prefix at each step, so callers have to recognise the end of the file by its
// cause, which the wrapping must keep.
TEST(ExtractGpmfSamples, CausesStayReachable) {
  // The ftyp claims 24 bytes, but only its 8-byte header and 12 more are there.
  Bytes cut = cat({u32s({24}), Bytes{'f', 't', 'y', 'p'}, Bytes(12, 'a')});
  MemoryFile in(cut);
  EXPECT_TRUE(causedBy(extractGpmfSamples(in).err(), errEOF()));

  Bytes late = withData({metaTrak(secondSampleMissing())});
  MemoryFile lateIn(late);
  Error err = extractGpmfSamples(lateIn).err();
  EXPECT_TRUE(err.cause() == errEOF());
}

// Of several boxes of a kind, the first hdlr and the first mdhd of a track count, but the last
// stsz and the last stco. The first meta track is final, even with no samples. In the case with
// later boxes, stsz {0, 2, 3, 5} means no common size and two samples of 3 and 5 bytes, which the
// later stco puts at 30 and 40.
TEST(ExtractGpmfSamples, ChoosesTheFirstMetaTrackAndItsLastBoxes) {
  Bytes good = stblChildren(2, 4, 8);
  Bytes damaged = box("trak", cat({u32s({200}), Bytes{'m', 'd', 'i', 'a'}}));
  // Its samples are the same as those of the meta tracks, so picking it by mistake would show in
  // the timescale, 30000.
  Bytes vide = trakBox(cat({mdhdBox(30000), hdlrBox("vide")}), good);
  struct Case {
    const char* name;
    Bytes file;
    uint32_t timescale;
    std::vector<std::pair<uint64_t, uint32_t>> want;  // start and size of each sample
  } cases[] = {
      {"after video, damaged and hdlr-less tracks",
       withData({vide, damaged, trakBox(mdhdBox(5), good), metaTrak(stblChildren(2, 4, 8), 90000),
                 metaTrak(stblChildren(1, 4, 20))}),
       90000,
       {{8, 4}, {12, 4}}},
      {"first meta track without samples wins",
       withData({metaTrak(stblChildren(0, 4, 8), 600), metaTrak(good)}),
       600,
       {}},
      {"first hdlr decides",
       withData({trakBox(cat({hdlrBox("meta"), hdlrBox("vide"), mdhdBox(7)}), good)}),
       7,
       {{8, 4}, {12, 4}}},
      {"mdhd of version 1",
       withData({trakBox(cat({mdhdBox(48000, 1), hdlrBox("meta")}), good)}),
       48000,
       {{8, 4}, {12, 4}}},
      {"first mdhd gives the timescale",
       withData({trakBox(cat({mdhdBox(0), hdlrBox("meta"), mdhdBox(9)}), good)}),
       0,
       {{8, 4}, {12, 4}}},
      {"later stsz and stco replace earlier ones",
       withData({metaTrak(cat({good, fullBox("stsz", 0, 0, u32s({0, 2, 3, 5})),
                               fullBox("stco", 0, 0, u32s({2, 30, 40}))}))}),
       1000,
       {{30, 3}, {40, 5}}},
      {"stco wins over a later co64",
       withData({metaTrak(cat({good, fullBox("co64", 0, 0, u32s({2, 0, 30, 0, 40}))}))}),
       1000,
       {{8, 4}, {12, 4}}},
  };
  for (const Case& c : cases) {
    MemoryFile in(c.file);
    Result<IndexedTrack> got = indexedTrack(in);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.err().message();
    const IndexedTrack& r = got.value();
    EXPECT_EQ(r.timescale, c.timescale) << c.name;
    ASSERT_EQ(r.samples.size(), c.want.size()) << c.name;
    for (size_t i = 0; i < c.want.size(); i++) {
      EXPECT_EQ(bytesOf(r.samples[i].Data), fileBytes(c.file, c.want[i].first, c.want[i].second))
          << c.name << " sample " << i;
      // 1001 is the default duration of stblChildren, from which all these cases take their stts.
      EXPECT_EQ(r.samples[i].Duration, 1001u);
    }
  }
}

TEST(ExtractGpmfSamples, BuiltClipsRoundTrip) {
  std::vector<Bytes> samples;
  // Sizes go 10, 11, 12 and round again, and each sample is filled with its own number, so a
  // swapped or shifted sample shows in its length or its bytes.
  for (int i = 0; i < 7; i++) samples.push_back(Bytes(size_t(10 + i % 3), uint8_t(i)));
  std::vector<uint32_t> varied = {1001, 1001, 1000, 1001, 7, 7, 0};
  std::vector<Bytes> same(5, Bytes(16, 0xAB));
  // Sets sample 3 apart from the other four, which are equal byte for byte.
  same[3][0] = 3;
  // Changes a copy of the default options, so each case names only what it does differently.
  auto opts = [](auto change) {
    clipgen::Mp4Options o;
    change(o);
    return o;
  };
  struct Case {
    const char* name;
    // A reference, so the sample lists above must outlive the table of cases.
    const std::vector<Bytes>& samples;
    clipgen::Mp4Options options;
  } cases[] = {
      {"defaults", samples, {}},
      {"moov first", samples, opts([](auto& o) { o.moovFirst = true; })},
      {"co64", samples, opts([](auto& o) { o.useCo64 = true; })},
      {"large mdat before moov", samples, opts([](auto& o) { o.mdatLargeSize = true; })},
      {"video track first", samples, opts([](auto& o) { o.videoTrackFirst = true; })},
      {"chunks of three", samples, opts([](auto& o) {
         // Chunks 1 and 2 hold three samples and chunk 3 one, which makes exactly the seven
         // samples of the list.
         o.stscRuns = {{1, 3}, {3, 1}};
       })},
      {"equal sizes, timescale 0", same, opts([](auto& o) { o.timescale = 0; })},
  };
  for (const Case& c : cases) {
    // One duration for each sample: all seven for the first list, the first five for the equal
    // ones. A list longer than `varied` would read past its end.
    std::vector<uint32_t> d(varied.begin(), varied.begin() + long(c.samples.size()));
    Bytes file = clipgen::buildMp4(c.samples, d, c.options);
    MemoryFile in(file);
    Result<IndexedTrack> got = indexedTrack(in);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.err().message();
    const IndexedTrack& r = got.value();
    EXPECT_EQ(r.timescale, c.options.timescale) << c.name;
    ASSERT_EQ(r.samples.size(), c.samples.size()) << c.name;
    for (size_t i = 0; i < c.samples.size(); i++) {
      EXPECT_EQ(bytesOf(r.samples[i].Data), c.samples[i]) << c.name << " sample " << i;
      EXPECT_EQ(r.samples[i].Duration, d[i]) << c.name << " sample " << i;
    }
  }
}

// Once a complete moov has been read, damage behind it doesn't matter. The same kind of damage
// ahead of the moov fails the extraction, as the cases of TrackDiscoveryFailures show.
TEST(ExtractGpmfSamples, CompleteMoovFollowedByACutOffBoxOrJunk) {
  std::vector<Bytes> samples(3, Bytes(9, 1));
  Bytes clip = clipgen::buildMp4(samples, {5, 5, 5}, {});
  Bytes whole = cat({clip, box("free", Bytes(100, 0))});
  // The free box takes 8 + 100 bytes, so dropping 60 cuts only into it and leaves the clip whole.
  Bytes cut(whole.begin(), whole.end() - 60);
  // A size of 7 can't be right, as the header alone takes 8 bytes.
  Bytes junk = cat({clip, u32s({7}), Bytes{'f', 'r', 'e', 'e'}});
  MemoryFile a(whole);
  Result<IndexedTrack> full = indexedTrack(a);
  ASSERT_TRUE(full.ok()) << full.err().message();
  ASSERT_EQ(full.value().samples.size(), 3u);
  for (const Bytes& file : {cut, junk}) {
    MemoryFile in(file);
    Result<IndexedTrack> r = indexedTrack(in);
    ASSERT_TRUE(r.ok()) << r.err().message();
    ASSERT_EQ(r.value().samples.size(), 3u);
    for (size_t i = 0; i < 3; i++)
      EXPECT_EQ(bytesOf(r.value().samples[i].Data), bytesOf(full.value().samples[i].Data));
  }
}

// Needs karma.mp4 in the directory that the build passes as TW_SAMPLES_DIR. With 1000 ticks a
// second, each of the 13 samples lasts 1.001 seconds.
TEST(ExtractGpmfSamples, RealCameraClip) {
  auto file = InputFile::open(std::string(TW_SAMPLES_DIR) + "/karma.mp4");
  ASSERT_TRUE(file.ok()) << file.err().message();
  Result<IndexedTrack> got = indexedTrack(*file.value());
  ASSERT_TRUE(got.ok()) << got.err().message();
  const IndexedTrack& r = got.value();
  EXPECT_EQ(r.timescale, 1000u);
  ASSERT_EQ(r.samples.size(), 13u);
  for (const Mp4Sample& s : r.samples) {
    EXPECT_EQ(s.Duration, 1001u);
    // Must stop the test on a shorter sample, as the next line takes four bytes from its start.
    ASSERT_GE(s.Data.size(), 4u);
    EXPECT_EQ(std::string(s.Data.begin(), s.Data.begin() + 4), "DEVC");
  }
  // The recording's payloads decode cleanly, the first one included.
  for (const Mp4Sample& s : r.samples) {
    // Each payload is parsed on its own, with nothing carried over from the one before, so a
    // failure points at a single sample.
    Result<Telemetry> t = ParseSamplePayload(s.Data, r.timescale, s.Duration, 0);
    ASSERT_TRUE(t.ok()) << t.err().message();
    EXPECT_FALSE(t.value().Accl.empty());
  }
}

}  // namespace
}  // namespace tw
