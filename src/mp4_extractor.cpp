/*
 * Turns the sample table of a movie's metadata track into a list of samples, each with its bytes
 * and duration. extractGpmfSamples picks the track by its handler type, readTrack gathers its
 * timescale and table boxes, and buildMp4Samples walks chunks, sizes and durations in step,
 * seeking to each sample and reading it. A failure at any of these stages gives an error and no
 * samples, while a table that merely runs out ends the list normally.
 */
#include "mp4_extractor.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <variant>

namespace tw {
namespace {

using mp4::boxType;

// Yields the duration of each sample in turn by walking the runs, so a run claiming billions
// of samples costs nothing until they are really read.
class DurationCursor {
 public:
  // Keeps a reference to the entries, so the Stts must outlive the cursor.
  explicit DurationCursor(const mp4::Stts& stts) : entries_(stts.entries) {}

  std::optional<uint32_t> next() {
    // A loop, not a single test, so that runs with a count of zero are passed over. Runs of (2
    // samples, 1001), (0, 5), (1, 1000) yield 1001, 1001, 1000, then nothing.
    while (entry_ < entries_.size() && used_ >= entries_[entry_].sampleCount) {
      entry_++;
      used_ = 0;
    }
    if (entry_ == entries_.size()) return std::nullopt;
    used_++;
    return entries_[entry_].sampleDelta;
  }

 private:
  const std::vector<mp4::SttsEntry>& entries_;
  size_t entry_ = 0;
  uint32_t used_ = 0;
};

// Reads from the current position: the caller must already have sought to `pos`, which serves here
// just to work out how many bytes are left.
Error readSample(ReadSeeker& input, uint64_t pos, uint32_t size, uint64_t fileSize,
                 std::vector<uint8_t>& data) {
  // Never allocate more than the file can deliver: one byte past its end is enough to get the
  // file layer's own end-of-file answer.
  uint64_t left = pos < fileSize ? fileSize - pos : 0;
  // With 100 bytes in the file, `pos` 90 and `size` 1000, 10 are left, so 11 are asked for and the
  // read fails without a 1000-byte buffer.
  size_t first = size_t(std::min<uint64_t>(size, left + 1));
  data.resize(first);
  Error err = input.readExact(data);
  if (!err && first < size) {
    // The file has grown since its size was taken.
    data.resize(size);
    err = input.readExact(std::span<uint8_t>(data).subspan(first));
    // Part of the sample has been read by now, so an end of file here is a truncated sample, not a
    // clean end.
    if (err == errEOF()) err = errUnexpectedEOF();
  }
  return err;
}

Result<std::vector<Mp4Sample>> fail(Error err) {
  return {{}, std::move(err)};
}

ExtractResult failExtract(Error err) {
  return {{}, 0, std::move(err)};
}

ExtractResult readTrack(ReadSeeker& input, const mp4::BoxInfo& trak) {
  using namespace mp4;
  Result<std::vector<BoxWithPayload>> mdhd =
      extractBoxesWithPayload(input, trak, {{boxType("mdia"), boxType("mdhd")}});
  if (mdhd.err) return failExtract(Error::wrap("无法提取 mdhd box: ", mdhd.err));
  if (mdhd.value.empty()) return failExtract(Error::make("无法提取 mdhd box: 未找到 mdhd box"));
  const Mdhd* header = std::get_if<Mdhd>(&mdhd.value.front().payload);
  uint32_t timescale = header ? header->timescale : 0;

  BoxPath stbl = {boxType("mdia"), boxType("minf"), boxType("stbl")};
  std::vector<BoxPath> paths;
  for (const char* t : {"stsz", "stsc", "stco", "co64", "stts"}) {
    paths.push_back(stbl);
    paths.back().push_back(boxType(t));
  }
  Result<std::vector<BoxWithPayload>> table = extractBoxesWithPayload(input, trak, paths);
  if (table.err) return failExtract(Error::wrap("无法提取 stbl boxes: ", table.err));

  // The last box of each type wins.
  std::optional<Stsz> stsz;
  std::optional<Stsc> stsc;
  std::optional<Stco> stco;
  std::optional<Co64> co64;
  std::optional<Stts> stts;
  // Payloads are moved out, since the tables can be long; `table` is not used after this loop.
  for (BoxWithPayload& b : table.value) {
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
  // An absent box becomes a null pointer, which buildMp4Samples reports as an incomplete table.
  auto ptr = [](auto& o) { return o ? &*o : nullptr; };
  Result<std::vector<Mp4Sample>> samples =
      buildMp4Samples(input, ptr(stsz), ptr(stsc), ptr(stco), ptr(co64), ptr(stts));
  if (samples.err) return failExtract(samples.err);
  return {std::move(samples.value), timescale, Error()};
}

}  // namespace

ExtractResult extractGpmfSamples(ReadSeeker& input) {
  using namespace mp4;
  Result<std::vector<BoxInfo>> traks = extractBoxes(input, {{boxType("moov"), boxType("trak")}});
  if (traks.err) return failExtract(Error::wrap("无法提取 moov/trak boxes: ", traks.err));
  for (const BoxInfo& trak : traks.value) {
    // A trak whose handler cannot be read is simply not the one we want.
    Result<std::vector<BoxWithPayload>> hdlr =
        extractBoxesWithPayload(input, trak, {{boxType("mdia"), boxType("hdlr")}});
    if (hdlr.err || hdlr.value.empty()) continue;
    const Hdlr* handler = std::get_if<Hdlr>(&hdlr.value.front().payload);
    if (!handler || handler->handlerType != boxType("meta")) continue;
    // The first match decides: if reading it fails, that error is returned and later tracks are
    // not tried.
    return readTrack(input, trak);
  }
  return failExtract(Error::make("未在此文件中找到 GPMF 数据轨道"));
}

Result<std::vector<Mp4Sample>> buildMp4Samples(ReadSeeker& input, const mp4::Stsz* stsz,
                                               const mp4::Stsc* stsc, const mp4::Stco* stco,
                                               const mp4::Co64* co64, const mp4::Stts* stts) {
  if (!stsz || !stsc || !stts || (!stco && !co64)) {
    return fail(Error::make("stbl boxes (stsz, stsc, stts, stco/co64) 不完整"));
  }
  Result<uint64_t> fileSize = input.size();
  if (fileSize.err) return fail(fileSize.err);

  size_t chunkCount = stco ? stco->chunkOffset.size() : co64->chunkOffset.size();
  // A nonzero common size has no per-sample list, so the declared count stands. Otherwise the
  // shorter of count and list is taken, which keeps entrySize[index] in bounds.
  uint64_t sizeCount = stsz->sampleSize != 0
                           ? stsz->sampleCount
                           : std::min<uint64_t>(stsz->sampleCount, stsz->entrySize.size());
  const std::vector<mp4::StscEntry>& runs = stsc->entries;
  DurationCursor durations(*stts);

  std::vector<Mp4Sample> out;
  uint64_t index = 0;
  // firstChunk counts from 1 and `chunk` from 0, hence the + 1 below. With runs starting at chunks
  // 1 and 3, chunks 0 and 1 use the first run and chunk 2 moves to the second.
  size_t run = 0;
  for (size_t chunk = 0; chunk < chunkCount; chunk++) {
    // The run index moves on by at most one entry per chunk.
    if (run + 1 < runs.size() && chunk + 1 >= runs[run + 1].firstChunk) run++;
    // No entries at all: the chunks hold nothing.
    uint32_t count = runs.empty() ? 0 : runs[run].samplesPerChunk;
    uint64_t pos = stco ? stco->chunkOffset[chunk] : co64->chunkOffset[chunk];
    for (uint32_t i = 0; i < count; i++) {
      // Running out of sizes or durations is not an error: the samples read so far are the result.
      if (index >= sizeCount) return {std::move(out), Error()};
      std::optional<uint32_t> duration = durations.next();
      if (!duration) return {std::move(out), Error()};
      uint32_t size = stsz->sampleSize != 0 ? stsz->sampleSize : stsz->entrySize[index];
      if (Error err = input.seekTo(pos).err) {
        return fail(Error::wrap("seek to sample " + std::to_string(index) + " failed: ", err));
      }
      Mp4Sample sample;
      if (Error err = readSample(input, pos, size, fileSize.value, sample.Data)) {
        return fail(Error::wrap("read sample " + std::to_string(index) + " failed: ", err));
      }
      sample.Duration = *duration;
      out.push_back(std::move(sample));
      index++;
      // Samples of a chunk lie back to back. The sum stops at the largest value, because wrapping
      // round would give a small offset and read unrelated bytes from early in the file.
      pos = pos > std::numeric_limits<uint64_t>::max() - size ? std::numeric_limits<uint64_t>::max()
                                                              : pos + size;
    }
  }
  return {std::move(out), Error()};
}

}  // namespace tw
