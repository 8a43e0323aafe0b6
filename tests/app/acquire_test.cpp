#include "app/acquire.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "clipgen/gpmf_builder.hpp"
#include "clipgen/mp4_builder.hpp"
#include "gpmf/fixtures.hpp"
#include "platform/file.hpp"

namespace tw {
namespace {

using namespace tw::testing;

struct Found {
  Result<AcquiredSamples> track;
  std::vector<Bytes> samples;
};

// What a run acquires of `file`: here, always payloads found in its media data.
Found scan(const Bytes& file) {
  MemoryFile in(file);
  Found f{acquireSamples(in, nullptr), {}};
  if (f.track.ok()) {
    f.samples = foundPayloads(f.track.value().samples);
    EXPECT_EQ(f.track.value().timescale, 1000u);
    EXPECT_TRUE(f.track.value().fromMediaData);
  }
  return f;
}

// Where `part` first lies in `file`.
size_t placeOf(const Bytes& file, const Bytes& part) {
  return size_t(std::search(file.begin(), file.end(), part.begin(), part.end()) - file.begin());
}

// A camera's clip of generated payloads, with or without video between them, cut at its index
// (at the start of "moov" and inside it) or in its media data (inside a sample, and before
// one): the payloads found are those of the samples wholly before the cut, byte for byte.
TEST(Acquisition, RecordingsCutShortGiveTheirPayloads) {
  clipgen::GpmfOptions gen;
  gen.seconds = 6;
  const std::vector<Bytes> payloads = clipgen::generateGpmf(gen).payloads;
  const std::vector<uint32_t> durations(payloads.size(), 1001);
  for (uint64_t filler : {uint64_t(0), uint64_t(5000)}) {
    clipgen::Mp4Options options;
    options.filler = filler;
    const Bytes whole = clipgen::buildMp4(payloads, durations, options);
    std::vector<size_t> starts;
    for (const Bytes& p : payloads) starts.push_back(placeOf(whole, p));
    const size_t moov = starts.back() + payloads.back().size();
    ASSERT_EQ(Bytes(whole.begin() + long(moov) + 4, whole.begin() + long(moov) + 8),
              (Bytes{'m', 'o', 'o', 'v'}));
    for (size_t cut : {moov, moov + 50, starts[4] + payloads[4].size() / 2, starts[3] - 2}) {
      SCOPED_TRACE(::testing::Message() << "filler " << filler << ", cut at " << cut);
      const Found f = scan(Bytes(whole.begin(), whole.begin() + long(cut)));
      ASSERT_TRUE(f.track.ok()) << f.track.err().message();
      size_t before = 0;
      while (before < payloads.size() && starts[before] + payloads[before].size() <= cut) before++;
      ASSERT_EQ(f.samples.size(), before);
      for (size_t i = 0; i < before; ++i) EXPECT_EQ(f.samples[i], payloads[i]) << i;
    }
  }
}

// The index first: only a file without a complete moov is searched, and only in the payload of its
// first mdat, to that box's end or the file's.
TEST(Acquisition, WhereTheMediaDataIs) {
  const Bytes a = devc(kCamera), a2 = devc(kCamera, 2);
  const Bytes ftyp = box("ftyp", cat({Bytes{'m', 'p', '4', '1'}, u32s({0})}));
  const Bytes mdat64 = cat({u32s({1}), Bytes{'m', 'd', 'a', 't'}, u32s({0, 0x7FFFFFFF})});
  const Bytes video = box("trak", box("mdia", clipgen::hdlr("vide", "Video")));
  const std::string none = "未在此文件中找到 GPMF 数据轨道";
  const struct {
    const char* name;
    Bytes file;
    size_t found;  // payloads; 0: the error
    std::string error;
  } cases[] = {
      {"a 64-bit size past the end", cat({ftyp, mdat64, a, a2}), 2, ""},
      {"a whole mdat and no moov", cat({ftyp, box("mdat", cat({a, a2})), Bytes(3, 0)}), 2, ""},
      {"only the mdat's payload", cat({ftyp, box("mdat", a), box("free", a2)}), 1, ""},
      {"a moov cut off", cat({ftyp, box("mdat", a), u32s({500}), Bytes{'m', 'o', 'o', 'v'}, video}),
       1, ""},
      {"a complete moov without a GPMF track", cat({ftyp, box("mdat", a), box("moov", video)}), 0,
       none},
      {"no mdat", cat({ftyp, box("free", a)}), 0, none},
      {"an mdat without payload", cat({ftyp, u32s({100}), Bytes{'m', 'd', 'a', 't'}}), 0, none},
      {"an empty file", {}, 0, none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Found f = scan(c.file);
    if (c.found == 0) {
      EXPECT_EQ(f.track.err().message(), c.error);
    } else {
      ASSERT_TRUE(f.track.ok()) << f.track.err().message();
      EXPECT_EQ(f.samples.size(), c.found);
    }
  }
}

// A file whose reads of bytes from `bad` on fail (a damaged card), or end there (a file that
// shrank after its size was taken, which it still gives).
class FailingFrom final : public ReadSeeker {
 public:
  FailingFrom(std::span<const uint8_t> data, uint64_t bad, bool shrunk)
      : inner_(data.first(shrunk ? size_t(bad) : data.size())),
        size_(data.size()),
        bad_(bad),
        shrunk_(shrunk) {}
  Result<uint64_t> seek(int64_t offset, Whence whence) override {
    Result<uint64_t> r = inner_.seek(offset, whence);
    if (r.ok()) pos_ = r.value();
    return r;
  }
  Error readExact(std::span<uint8_t> out) override {
    if (!shrunk_ && pos_ + out.size() > bad_) return Error::system("read error");
    pos_ += out.size();
    return inner_.readExact(out);
  }
  Result<uint64_t> size() override { return size_; }

 private:
  MemoryFile inner_;
  uint64_t size_, bad_;
  bool shrunk_;
  uint64_t pos_ = 0;
};

// The search of the media data fails with its read's error when the file cannot be read on,
// in a region read whole and in one read block by block (past 8 MiB and the largest unit), at
// its start or past payloads already found; so does a recording whose cut index cannot be read,
// rather than be searched.
TEST(Acquisition, ASearchThatCannotReadOnFails) {
  const Bytes a = devc(kCamera), a2 = devc(kCamera, 2);
  const Bytes head = cat({box("ftyp", cat({Bytes{'m', 'p', '4', '1'}, u32s({0})})), u32s({0}),
                          Bytes{'m', 'd', 'a', 't'}});
  const Bytes small = cat({head, a, Bytes(1000, 0), a2});
  const Bytes large = cat({head, a, Bytes(size_t(30) << 20, 0), a2});
  const Bytes cutIndex = cat({box("ftyp", cat({Bytes{'m', 'p', '4', '1'}, u32s({0})})),
                              box("mdat", cat({a, a2})), u32s({500}), Bytes{'m', 'o', 'o', 'v'},
                              box("trak", box("mdia", clipgen::hdlr("vide", "Video")))});
  const struct {
    const char* name;
    const Bytes& file;
    uint64_t bad;
    bool shrunk;
    std::string error;
  } cases[] = {
      {"a small region, damaged", small, small.size() - 10, false, "read error"},
      {"a small region, shrunk", small, small.size() - 10, true, "unexpected EOF"},
      {"a large region, damaged at its start", large, head.size() + 4, false, "read error"},
      {"a large region, damaged past a payload", large, 20 << 20, false, "read error"},
      {"a large region, shrunk past a payload", large, 20 << 20, true, "unexpected EOF"},
      // Not a recording cut short: its cut index cannot be read.
      {"an index cut short, damaged", cutIndex, cutIndex.size() - 30, false,
       "无法提取 moov/trak boxes: read error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FailingFrom in(c.file, c.bad, c.shrunk);
    const Result<AcquiredSamples> r = acquireSamples(in, nullptr);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.err().message(), c.error);
  }
}

// A file whose call `failAt` (0: the first; seeks, reads and sizes counted together) fails
// as the system fails it, once.
class FailingCall final : public ReadSeeker {
 public:
  FailingCall(std::span<const uint8_t> data, long failAt) : inner_(data), failAt_(failAt) {}
  Result<uint64_t> seek(int64_t offset, Whence whence) override {
    if (fails()) return Error::system("seek memory: I/O error");
    return inner_.seek(offset, whence);
  }
  Error readExact(std::span<uint8_t> out) override {
    if (fails()) return Error::system("read memory: I/O error");
    return inner_.readExact(out);
  }
  Result<uint64_t> size() override {
    if (fails()) return Error::system("size memory: I/O error");
    return inner_.size();
  }
  long calls = 0;

 private:
  bool fails() { return calls++ == failAt_; }
  MemoryFile inner_;
  long failAt_;
};

// Each call of acquisition to the file fails in turn: the run gives what a run without the
// failure gives (a failed read of a run of samples is read again, sample by sample), or that
// failure as itself, never an answer about the file: not a cut index, not a trak passed over,
// not the end of the data. Among the files: a recording with two "meta" tracks, where a failed
// read of the first one's handler must not choose the second, and a recording whose index is
// whole but past a failed seek.
TEST(Acquisition, EveryFailingCallIsReportedAsItself) {
  clipgen::GpmfOptions gen;
  gen.seconds = 4;
  const std::vector<Bytes> payloads = clipgen::generateGpmf(gen).payloads;
  const Bytes clip = clipgen::buildMp4(payloads, std::vector<uint32_t>(payloads.size(), 1001), {});
  const Bytes a = devc(kCamera), a2 = devc(kCamera, 2);
  const struct {
    const char* name;
    Bytes file;
  } cases[] = {
      {"a camera's recording with two meta tracks", readRecording("karma.mp4")},
      {"a generated clip", clip},
      {"a clip cut inside its index", Bytes(clip.begin(), clip.end() - 40)},
      {"media data without index", cat({box("free", {}), box("mdat", cat({a, Bytes(50, 0), a2}))})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFile plain(c.file);
    const Result<AcquiredSamples> clean = acquireSamples(plain, nullptr);
    ASSERT_TRUE(clean.ok()) << clean.err().message();
    const std::vector<Bytes> want = foundPayloads(clean.value().samples);
    for (long n = 0;; ++n) {
      SCOPED_TRACE(n);
      FailingCall in(c.file, n);
      const Result<AcquiredSamples> r = acquireSamples(in, nullptr);
      if (in.calls <= n) {
        ASSERT_TRUE(r.ok());
        break;
      }
      if (r.ok()) {
        EXPECT_EQ(foundPayloads(r.value().samples), want);
        EXPECT_EQ(r.value().fromMediaData, clean.value().fromMediaData);
        continue;
      }
      EXPECT_TRUE(r.err().fromSystem()) << r.err().message();
      EXPECT_TRUE(r.err().message().ends_with("memory: I/O error")) << r.err().message();
    }
  }
}

}  // namespace
}  // namespace tw
