#include "mp4/region_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "support/memory_file.hpp"

namespace tw {
namespace {

// A file in memory that counts the bytes read from it.
class CountingFile final : public ReadSeeker {
 public:
  explicit CountingFile(std::span<const uint8_t> data) : file_(data) {}
  Result<uint64_t> seek(int64_t offset, Whence whence) override {
    return file_.seek(offset, whence);
  }
  Error readExact(std::span<uint8_t> out) override {
    read += out.size();
    return file_.readExact(out);
  }
  Result<uint64_t> size() override { return file_.size(); }

  uint64_t read = 0;

 private:
  MemoryFile file_;
};

std::vector<uint8_t> numbered(size_t n) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 7 + i / 251);
  return b;
}

// Walked forward, asking at each place for as much as it may ask for, a region larger than the
// window holds is read at most 1 + ceil(longest / kBlock) times over; each answer holds the
// region's bytes from the place asked, at least as many as asked (or to the region's end).
TEST(RegionReader, ReadsEachByteABoundedNumberOfTimes) {
  const size_t block = RegionReader::kBlock;
  const struct {
    size_t longest, step;
  } cases[] = {{block / 2, 4096}, {block * 2 + 1, 65536}, {16, 13}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.longest << " every " << c.step);
    const size_t size = 3 * block + c.longest + 1000, begin = 100;
    const std::vector<uint8_t> bytes = numbered(size);
    CountingFile file(bytes);
    SampleList samples;
    RegionReader w(file, ByteRange{begin, size}, samples, c.longest, 16);
    for (uint64_t pos = begin; pos < size; pos += c.step) {
      Result<std::span<const uint8_t>> held = w.from(pos, c.longest);
      ASSERT_TRUE(held.ok());
      const size_t want = std::min<size_t>(c.longest, size - pos);
      ASSERT_GE(held.value().size(), want);
      // The first, middle and last of the bytes wanted are the region's.
      for (const size_t i : {size_t(0), want / 2, want - 1}) {
        ASSERT_EQ(held.value()[i], bytes[pos + i]);
      }
    }
    const uint64_t times = 1 + (c.longest + block - 1) / block;
    EXPECT_LE(file.read, times * (size - begin));
    EXPECT_GE(file.read, size - begin);
  }
}

// A region no larger than the window is read once, into the samples' block, whose samples are
// then taken where they lie; a larger one copies what it keeps, within address space set aside.
TEST(RegionReader, KeepsSamplesWhereTheyLieOrCopiesThem) {
  for (const size_t size : {size_t(4096), 3 * RegionReader::kBlock}) {
    SCOPED_TRACE(size);
    const std::vector<uint8_t> bytes = numbered(size);
    CountingFile file(bytes);
    SampleList samples;
    RegionReader w(file, ByteRange{0, size}, samples, 1000, 16);
    // Nothing is held before the first read, not even the first byte.
    ASSERT_TRUE(w.from(0, 1).ok());
    EXPECT_EQ(file.read, std::min(size, RegionReader::kBlock + 1000));
    const uint64_t at = size - 100;
    Result<std::span<const uint8_t>> a = w.from(10, 20);
    ASSERT_TRUE(a.ok());
    w.keepSample(10, a.value().first(20), 1001);
    w.keepMore(30, w.from(30, 8).value().first(8));
    Result<std::span<const uint8_t>> b = w.from(at, 200);
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(b.value().size(), 100u);
    w.keepSample(at, b.value(), 7);
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(std::vector<uint8_t>(samples[0].Data.begin(), samples[0].Data.end()),
              std::vector<uint8_t>(bytes.begin() + 10, bytes.begin() + 38));
    EXPECT_EQ(samples[0].Duration, 1001u);
    EXPECT_EQ(std::vector<uint8_t>(samples[1].Data.begin(), samples[1].Data.end()),
              std::vector<uint8_t>(bytes.begin() + long(at), bytes.end()));
    EXPECT_EQ(samples[1].Duration, 7u);
    if (size == 4096) {
      EXPECT_EQ(file.read, size);
      EXPECT_EQ(samples[1].Data.data() - samples[0].Data.data(), long(at - 10));
    } else {
      // The bytes kept, and nothing else.
      EXPECT_EQ(samples[1].Data.data() - samples[0].Data.data(), 28);
      EXPECT_LT(file.read, size / 2);
#if defined(__linux__) || defined(_WIN32)
      EXPECT_GE(samples.reservedBytes(), size);
#endif
    }
  }
}

}  // namespace
}  // namespace tw
