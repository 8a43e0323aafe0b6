#include "mp4/mp4_extractor.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "mp4/box_reader.hpp"
#include "platform/large_memory.hpp"

namespace tw {
namespace {

using mp4::boxType;

// Yields the duration of each sample in turn by walking the runs, so a run claiming billions
// of samples costs nothing until they are really read.
class DurationCursor {
 public:
  explicit DurationCursor(const mp4::Stts& stts) : entries_(&stts.entries) {}

  std::optional<uint32_t> next() {
    while (entry_ < entries_->size() && used_ >= (*entries_)[entry_].sampleCount) {
      entry_++;
      used_ = 0;
    }
    if (entry_ == entries_->size()) return std::nullopt;
    used_++;
    return (*entries_)[entry_].sampleDelta;
  }

 private:
  const std::vector<mp4::SttsEntry>* entries_;
  size_t entry_ = 0;
  uint32_t used_ = 0;
};

struct SamplePlace {
  uint64_t index = 0;  // in the whole track
  uint64_t pos = 0;
  uint32_t size = 0;
  uint32_t duration = 0;
};

// Yields where each sample lies, its size and its duration in track order, from the table alone.
class SampleWalk {
 public:
  SampleWalk(const mp4::Stsz& stsz, const mp4::Stsc& stsc, const mp4::Stco* stco,
             const mp4::Co64* co64, const mp4::Stts& stts)
      : stsz_(&stsz), runs_(&stsc.entries), stco_(stco), co64_(co64), durations_(stts) {
    chunkCount_ = stco ? stco->chunkOffset.size() : co64->chunkOffset.size();
    sizeCount_ = stsz.sampleSize != 0 ? stsz.sampleCount
                                      : std::min<uint64_t>(stsz.sampleCount, stsz.entrySize.size());
  }

  // False once the chunks, the sizes or the durations have run out.
  bool next(SamplePlace& s) {
    while (leftInChunk_ == 0) {
      if (chunk_ == chunkCount_) return false;
      // The run index moves on by at most one entry per chunk.
      if (run_ + 1 < runs_->size() && chunk_ + 1 >= (*runs_)[run_ + 1].firstChunk) run_++;
      // No entries at all: the chunks hold nothing.
      leftInChunk_ = runs_->empty() ? 0 : (*runs_)[run_].samplesPerChunk;
      pos_ = stco_ ? stco_->chunkOffset[chunk_] : co64_->chunkOffset[chunk_];
      chunk_++;
    }
    if (index_ >= sizeCount_) return false;
    std::optional<uint32_t> duration = durations_.next();
    if (!duration) return false;
    s = {index_, pos_, stsz_->sampleSize != 0 ? stsz_->sampleSize : stsz_->entrySize[index_],
         *duration};
    leftInChunk_--;
    index_++;
    pos_ = pos_ > std::numeric_limits<uint64_t>::max() - s.size
               ? std::numeric_limits<uint64_t>::max()
               : pos_ + s.size;
    return true;
  }

 private:
  const mp4::Stsz* stsz_;
  const std::vector<mp4::StscEntry>* runs_;
  const mp4::Stco* stco_;
  const mp4::Co64* co64_;
  DurationCursor durations_;
  size_t chunkCount_ = 0;
  uint64_t sizeCount_ = 0;
  size_t chunk_ = 0;
  size_t run_ = 0;
  uint32_t leftInChunk_ = 0;
  uint64_t pos_ = 0;
  uint64_t index_ = 0;
};

// Whether the file as it is now holds the whole sample and the file layer can seek to it.
bool inFile(const SamplePlace& s, uint64_t fileSize) {
  if (s.pos > uint64_t(std::numeric_limits<int64_t>::max())) return false;
  return s.size == 0 || (s.pos <= fileSize && s.size <= fileSize - s.pos);
}

Error readSample(ReadSeeker& input, uint64_t pos, uint32_t size, uint64_t fileSize,
                 std::vector<uint8_t>& data) {
  // Never allocate more than the file can deliver: one byte past its end is enough to get the
  // file layer's own end-of-file answer.
  uint64_t left = pos < fileSize ? fileSize - pos : 0;
  size_t first = size_t(std::min<uint64_t>(size, left + 1));
  data.resize(first);
  Error err = input.readExact(data);
  if (!err && first < size) {
    // The file has grown since its size was taken.
    data.resize(size);
    err = input.readExact(std::span<uint8_t>(data).subspan(first));
    if (err == errEOF()) err = errUnexpectedEOF();
  }
  return err;
}

// One seek and one read (`read`); the errors name the sample's index in the whole track.
template <class Read>
Error readPlace(ReadSeeker& input, const SamplePlace& s, Read read) {
  if (Error err = input.seekTo(s.pos).err()) {
    return Error::wrap("seek to sample " + std::to_string(s.index) + " failed: ", err);
  }
  if (Error err = read()) {
    return Error::wrap("read sample " + std::to_string(s.index) + " failed: ", err);
  }
  return Error();
}

// The same into a buffer of its own, never larger than the file can deliver.
Error readPlace(ReadSeeker& input, const SamplePlace& s, uint64_t fileSize,
                std::vector<uint8_t>& data) {
  return readPlace(input, s, [&] { return readSample(input, s.pos, s.size, fileSize, data); });
}

// Reads the samples of `walk` into one list: the `count` samples of `total` bytes that the first
// walk found in the file, and any that the file has gained since.
Result<SampleList> readSamples(ReadSeeker& input, SampleWalk walk, uint64_t fileSize,
                               uint64_t total, uint64_t count) {
  SampleList out;
  // Samples that are all in the file, so no more than it has bytes.
  out.reserve(size_t(count), total);
  uint64_t used = 0;
  // Samples that lie back to back in the file (as a chunk's do, and often whole chunks) are
  // read in one go: thousands of seeks and reads cost more than the bytes. Should such a read
  // fail, its samples are read one by one again, so that the error names the failing sample;
  // the walk is taken again from the run's start for that, so a run costs no memory of its own
  // (millions of empty samples make one run).
  SampleWalk runWalk = walk;
  uint64_t runCount = 0, runPos = 0, runEnd = 0, runStart = 0;  // runStart: in the block
  auto flush = [&]() -> Error {
    if (runCount == 0) return Error();
    const uint64_t count = std::exchange(runCount, 0);
    Error err = input.seekTo(runPos).err();
    if (!err) err = input.readExact({out.bytesAt(runStart), size_t(runEnd - runPos)});
    if (err) {
      uint64_t at = runStart;
      SamplePlace p;
      for (uint64_t i = 0; i < count && runWalk.next(p); ++i) {
        uint8_t* to = out.bytesAt(at);
        TW_TRY(readPlace(input, p, [&] { return input.readExact({to, p.size}); }));
        at += p.size;
      }
    }
    return Error();
  };
  SamplePlace s;
  for (SampleWalk before = walk; walk.next(s); before = walk) {
    if (s.size > total - used) {
      // Past what the file held at first: read on its own, never larger than the file can
      // deliver, then added.
      TW_TRY(flush());
      std::vector<uint8_t> data;
      if (Error err = readPlace(input, s, fileSize, data)) return err;
      const uint64_t at = out.addBytes(s.size);
      std::copy(data.begin(), data.end(), out.bytesAt(at));
      out.addSample(at, s.size, s.duration);
      continue;
    }
    if (runCount > 0 && s.pos != runEnd) TW_TRY(flush());
    const uint64_t at = out.addBytes(s.size);
    out.addSample(at, s.size, s.duration);
    if (runCount == 0) {
      runWalk = before;
      runPos = runEnd = s.pos;
      runStart = at;
    }
    runCount++;
    runEnd += s.size;
    used += s.size;
  }
  TW_TRY(flush());
  return out;
}

Result<IndexedTrack> readTrack(ReadSeeker& input, const mp4::BoxInfo& trak) {
  using namespace mp4;
  Result<std::vector<BoxWithPayload>> mdhd =
      extractBoxesWithPayload(input, trak, {{boxType("mdia"), boxType("mdhd")}});
  if (!mdhd.ok()) return Error::wrap("无法提取 mdhd box: ", mdhd.err());
  if (mdhd.value().empty()) return Error::make("无法提取 mdhd box: 未找到 mdhd box");
  const Mdhd* header = std::get_if<Mdhd>(&mdhd.value().front().payload);
  uint32_t timescale = header ? header->timescale : 0;

  BoxPath stbl = {boxType("mdia"), boxType("minf"), boxType("stbl")};
  std::vector<BoxPath> paths;
  for (const char* t : {"stsz", "stsc", "stco", "co64", "stts"}) {
    paths.push_back(stbl);
    paths.back().push_back(boxType(t));
  }
  Result<std::vector<BoxWithPayload>> table = extractBoxesWithPayload(input, trak, paths);
  if (!table.ok()) return Error::wrap("无法提取 stbl boxes: ", table.err());

  // The last box of each type wins.
  std::optional<Stsz> stsz;
  std::optional<Stsc> stsc;
  std::optional<Stco> stco;
  std::optional<Co64> co64;
  std::optional<Stts> stts;
  for (BoxWithPayload& b : table.value()) {
    std::visit(
        [&](auto& p) {
          using T = std::decay_t<decltype(p)>;
          if constexpr (std::is_same_v<T, Stsz>) stsz = std::move(p);
          if constexpr (std::is_same_v<T, Stsc>) stsc = std::move(p);
          if constexpr (std::is_same_v<T, Stco>) stco = std::move(p);
          if constexpr (std::is_same_v<T, Co64>) co64 = std::move(p);
          if constexpr (std::is_same_v<T, Stts>) stts = std::move(p);
        },
        b.payload);
  }
  auto ptr = [](auto& o) { return o ? &*o : nullptr; };
  Result<SampleList> samples =
      buildMp4Samples(input, ptr(stsz), ptr(stsc), ptr(stco), ptr(co64), ptr(stts));
  if (!samples.ok()) return samples.err();
  return IndexedTrack{std::move(samples).value(), timescale};
}

}  // namespace

Result<TrackSource> extractGpmfSamples(ReadSeeker& input) {
  using namespace mp4;
  std::vector<BoxInfo> top;
  Result<std::vector<BoxInfo>> traks =
      extractBoxes(input, {{boxType("moov"), boxType("trak")}}, &top);
  Result<uint64_t> size = input.size();
  if (!size.ok()) return size.err();
  const uint64_t fileSize = size.value();
  auto complete = [&](const BoxInfo& b) { return b.size <= fileSize - b.offset; };
  // Cameras write the index last, after the media data: a recording cut short (power lost, a
  // copy stopped) has none, or one cut off, while its media data holds every payload up to
  // the cut. The search of a cut-off moov fails where the file ends, and that moov is the
  // last top-level box known. Any other failure of the scan, and any failure of the system
  // (which says nothing of the file), ends here with its error.
  if (!traks.ok()) {
    const bool cutIndex =
        !top.empty() && top.back().type == boxType("moov") && !complete(top.back());
    if (!cutIndex || traks.err().fromSystem()) {
      return Error::wrap("无法提取 moov/trak boxes: ", traks.err());
    }
  }
  const bool indexed = std::any_of(top.begin(), top.end(), [&](const BoxInfo& b) {
    return b.type == boxType("moov") && complete(b);
  });
  const auto mdat = std::find_if(top.begin(), top.end(),
                                 [](const BoxInfo& b) { return b.type == boxType("mdat"); });
  if (!indexed && mdat != top.end() && fileSize - mdat->offset > mdat->headerSize) {
    const uint64_t begin = mdat->offset + mdat->headerSize;
    return TrackSource(
        UnindexedMedia{{begin, complete(*mdat) ? mdat->offset + mdat->size : fileSize}});
  }
  if (!traks.ok()) return Error::wrap("无法提取 moov/trak boxes: ", traks.err());
  for (const BoxInfo& trak : traks.value()) {
    // A trak whose handler cannot be decoded is simply not the one we want; one that cannot
    // be read might be, so that ends the search.
    Result<std::vector<BoxWithPayload>> hdlr =
        extractBoxesWithPayload(input, trak, {{boxType("mdia"), boxType("hdlr")}});
    if (!hdlr.ok() && hdlr.err().fromSystem()) {
      return Error::wrap("无法提取 hdlr box: ", hdlr.err());
    }
    if (!hdlr.ok() || hdlr.value().empty()) continue;
    const Hdlr* handler = std::get_if<Hdlr>(&hdlr.value().front().payload);
    if (!handler || handler->handlerType != boxType("meta")) continue;
    Result<IndexedTrack> track = readTrack(input, trak);
    if (!track.ok()) return track.err();
    return TrackSource(std::move(track).value());
  }
  return Error::make("未在此文件中找到 GPMF 数据轨道");
}

Result<SampleList> buildMp4Samples(ReadSeeker& input, const mp4::Stsz* stsz, const mp4::Stsc* stsc,
                                   const mp4::Stco* stco, const mp4::Co64* co64,
                                   const mp4::Stts* stts) {
  if (!stsz || !stsc || !stts || (!stco && !co64)) {
    return Error::make("stbl boxes (stsz, stsc, stts, stco/co64) 不完整");
  }
  Result<uint64_t> size = input.size();
  if (!size.ok()) return size.err();
  const uint64_t fileSize = size.value();

  // The table is walked once without reading, so that a table claiming more than the file
  // holds is answered at the first sample that is not there, before the samples ahead of it
  // are read; and samples that share bytes cannot make the list larger than the file.
  SamplePlace s;
  uint64_t total = 0, count = 0;
  for (SampleWalk plan(*stsz, *stsc, stco, co64, *stts); plan.next(s); count++) {
    if (!inFile(s, fileSize)) {
      std::vector<uint8_t> data;
      if (Error err = readPlace(input, s, fileSize, data)) return err;
      break;  // the file has grown since its size was taken: read as usual
    }
    total += s.size;
    if (total > fileSize) {
      return Error::make("样本表无效: 到样本 " + std::to_string(s.index) + " 为止样本共 " +
                         std::to_string(total) + " 字节，超过文件大小 " + std::to_string(fileSize) +
                         " 字节，样本相互重叠");
    }
  }

  return readSamples(input, SampleWalk(*stsz, *stsc, stco, co64, *stts), fileSize, total, count);
}

}  // namespace tw
