// Finding the GPMF track of an MP4 file and reading its samples.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "mp4/box_reader.hpp"
#include "platform/error.hpp"
#include "platform/file.hpp"

namespace tw {

// One sample of the GPMF track: its bytes as stored, and its duration in track time units.
// The samples of a track share one block of bytes (an hour of samples is then one allocation,
// not thousands); `Storage` keeps what `Data` views alive.
struct Mp4Sample {
  std::span<const uint8_t> Data;
  uint32_t Duration = 0;
  std::shared_ptr<const void> Storage;

  // A sample that holds its own bytes.
  static Mp4Sample holding(std::vector<uint8_t> bytes, uint32_t duration) {
    auto owned = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    return Mp4Sample{std::span<const uint8_t>(*owned), duration, owned};
  }
};

// The samples of the GPMF track and the timescale their durations count in.
struct GpmfTrack {
  std::vector<Mp4Sample> samples;
  uint32_t timescale = 0;
};

// The first track whose handler type is "meta".
Result<GpmfTrack> extractGpmfSamples(ReadSeeker& input);

// Reads every sample that the sample table describes, in track order. A null record is a
// missing box; stco is used when both chunk offset boxes are given. A table that places a
// sample where the file has no bytes fails at that sample before any sample is read; one whose
// samples add up to more bytes than the file has (so they share bytes) fails too.
Result<std::vector<Mp4Sample>> buildMp4Samples(ReadSeeker& input, const mp4::Stsz* stsz,
                                               const mp4::Stsc* stsc, const mp4::Stco* stco,
                                               const mp4::Co64* co64, const mp4::Stts* stts);

}  // namespace tw
