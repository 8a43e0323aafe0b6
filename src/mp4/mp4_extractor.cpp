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

// A sample that the file did not hold when its size was taken, read into a buffer of its own:
// the file may have grown since (a recording still being copied), or the read fails where the
// file ends. Never more memory than the file can deliver: one byte past its end is enough to
// get the file layer's own end-of-file answer, and only bytes that came are room for more.
Error readAlone(ReadSeeker& input, const SamplePlace& s, uint64_t fileSize,
                std::vector<uint8_t>& data) {
  return readPlace(input, s, [&] {
    const uint64_t left = s.pos < fileSize ? fileSize - s.pos : 0;
    const size_t first = size_t(std::min<uint64_t>(s.size, left + 1));
    data.resize(first);
    Error err = input.readExact(data);
    if (!err && first < s.size) {
      data.resize(s.size);
      err = input.readExact(std::span<uint8_t>(data).subspan(first));
      if (err == errEOF()) err = errUnexpectedEOF();
    }
    return err;
  });
}

// Reads samples into a list in track order. Samples that lie back to back in the file (as a
// chunk's do, and often whole chunks) are read in one go: thousands of seeks and reads cost
// more than the bytes. A run's read that fails is made again sample by sample, so that the
// error names the failing sample; the walk is taken again from the run's start for that, so a
// run costs no memory of its own (millions of empty samples make one run).
class SampleReader {
 public:
  SampleReader(ReadSeeker& input, SampleList& out) : input_(input), out_(out) {}

  // Adds `s`, which `from` yields next, to be read with the run of samples before it if it
  // follows them in the file, else with a run of its own.
  Error add(const SampleWalk& from, const SamplePlace& s) {
    if (pending_ && s.pos != pending_->end) TW_TRY(readPending());
    const uint64_t at = out_.addBytes(s.size);
    out_.addSample(at, s.size, s.duration);
    if (!pending_) pending_ = Run{from, 0, s.pos, s.pos, at};
    pending_->count++;
    pending_->end += s.size;
    return Error();
  }

  // Adds `s` with its bytes, already read.
  Error addRead(const SamplePlace& s, std::span<const uint8_t> data) {
    TW_TRY(readPending());
    const uint64_t at = out_.addBytes(s.size);
    std::copy(data.begin(), data.end(), out_.bytesAt(at));
    out_.addSample(at, s.size, s.duration);
    return Error();
  }

  // Reads the run still pending.
  Error finish() { return readPending(); }

 private:
  // `count` samples back to back from `pos` to `end` in the file, whose bytes go to `at` in
  // the block; `from` yields the first of them.
  struct Run {
    SampleWalk from;
    uint64_t count, pos, end, at;
  };

  Error readPending() {
    if (!pending_) return Error();
    Run run = *pending_;
    pending_.reset();
    Error err = input_.seekTo(run.pos).err();
    if (!err) err = input_.readExact({out_.bytesAt(run.at), size_t(run.end - run.pos)});
    if (!err) return Error();
    uint64_t at = run.at;
    SamplePlace p;
    for (uint64_t i = 0; i < run.count && run.from.next(p); ++i) {
      uint8_t* to = out_.bytesAt(at);
      TW_TRY(readPlace(input_, p, [&] { return input_.readExact({to, p.size}); }));
      at += p.size;
    }
    return Error();
  }

  ReadSeeker& input_;
  SampleList& out_;
  std::optional<Run> pending_;
};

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

  // The table is walked once without reading, up to the first sample that the file does not
  // hold, which is read then: a table claiming more than the file holds is answered there,
  // before the samples ahead of it are read, unless the file has grown since its size was
  // taken. Samples that share bytes cannot make the list larger than the file.
  SamplePlace s;
  uint64_t total = 0, planned = 0;
  std::vector<uint8_t> first;  // the bytes of the first sample not in the file
  for (SampleWalk plan(*stsz, *stsc, stco, co64, *stts); plan.next(s); planned++) {
    if (!inFile(s, fileSize)) {
      TW_TRY(readAlone(input, s, fileSize, first));
      break;
    }
    total += s.size;
    if (total > fileSize) {
      return Error::make("样本表无效: 到样本 " + std::to_string(s.index) + " 为止样本共 " +
                         std::to_string(total) + " 字节，超过文件大小 " + std::to_string(fileSize) +
                         " 字节，样本相互重叠");
    }
  }

  SampleList out;
  out.reserve(size_t(planned), total);
  SampleReader reader(input, out);
  SampleWalk walk(*stsz, *stsc, stco, co64, *stts);
  for (uint64_t i = 0;; ++i) {
    const SampleWalk from = walk;
    if (!walk.next(s)) break;
    if (i < planned) {
      TW_TRY(reader.add(from, s));
    } else if (i == planned) {
      TW_TRY(reader.addRead(s, first));
    } else {
      // The file has grown: the rest is read as it comes.
      std::vector<uint8_t> data;
      TW_TRY(readAlone(input, s, fileSize, data));
      TW_TRY(reader.addRead(s, data));
    }
  }
  TW_TRY(reader.finish());
  return out;
}

}  // namespace tw
