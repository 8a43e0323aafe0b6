// Writes MP4 file images that hold one GPMF ("meta") track, for tests and the default clip.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "clipgen/bytes.hpp"

namespace clipgen {

struct Mp4Options {
  uint32_t timescale = 1000;
  bool videoTrackFirst = false;  // a "vide" track before the GPMF track
  bool useCo64 = false;          // chunk offsets in "co64" instead of "stco"
  bool mdatLargeSize = false;    // "mdat" header with a 64-bit size
  bool moovFirst = false;        // "moov" before "mdat"
  bool secondMeta = false;       // another "meta" track, without samples, after the GPMF track
  // "stsc" runs as (first_chunk, samples_per_chunk); empty means one sample per chunk.
  std::vector<std::pair<uint32_t, uint32_t>> stscRuns;
  // Video-like random bytes before each chunk in "mdat", as a camera interleaves its video
  // with the telemetry: from half to one and a half times this many, by `fillerSeed`.
  uint64_t filler = 0;
  uint64_t fillerSeed = 1;
  // The file ends after this many bytes, as a recording cut short does.
  uint64_t cutAt = UINT64_MAX;
};

// Takes the bytes of a clip as they are made.
using Sink = std::function<void(std::span<const uint8_t>)>;

// The clip whose GPMF track holds `samples` with `durations` (one per sample): "ftyp", "mdat"
// and "moov" (or "moov" first), in pieces, so a clip larger than memory can be written. "mdat"
// gets a 64-bit size when it needs one.
void writeMp4(const std::vector<Bytes>& samples, const std::vector<uint32_t>& durations,
              const Mp4Options& options, const Sink& sink);
// The same clip as one image.
Bytes buildMp4(const std::vector<Bytes>& samples, const std::vector<uint32_t>& durations,
               const Mp4Options& options);

// Hand-made fixtures.
Bytes box(std::string_view type, const Bytes& payload);
Bytes fullBox(std::string_view type, uint8_t version, uint32_t flags, const Bytes& payload);
// A media header: language "und", times 0.
Bytes mdhd(uint32_t timescale, uint32_t duration, uint8_t version = 0);
// A handler box; `name` is written with its terminating zero byte.
Bytes hdlr(std::string_view handler, std::string_view name, uint8_t version = 0);

}  // namespace clipgen
