// Finding the GPMF track of an MP4 file and reading its samples.
#pragma once

#include <cstdint>
#include <variant>

#include "mp4/box_payloads.hpp"
#include "mp4/sample_list.hpp"
#include "platform/error.hpp"
#include "platform/file.hpp"

namespace tw {

// The samples of the GPMF track as the file's index gives them, and the timescale their
// durations count in.
struct IndexedTrack {
  SampleList samples;
  uint32_t timescale = 0;
};

// A file without a complete index (no top-level moov, or one cut off by the end of the file)
// that has media data: the payload of its first top-level mdat, cut at the end of the file,
// where the GPMF payloads are to be found by their own structure.
struct UnindexedMedia {
  ByteRange region;
};

// Where a file's GPMF samples come from: its index, or its media data.
using TrackSource = std::variant<IndexedTrack, UnindexedMedia>;

// The samples of the first track whose handler type is "meta"; for a file without a complete
// moov, where its media data lies, if it has any.
Result<TrackSource> extractGpmfSamples(ReadSeeker& input);

// Reads every sample that the sample table describes, in track order. A null record is a
// missing box; stco is used when both chunk offset boxes are given. A table that places a
// sample where the file has no bytes fails at that sample before any sample is read; one whose
// samples add up to more bytes than the file has (so they share bytes) fails too.
Result<SampleList> buildMp4Samples(ReadSeeker& input, const mp4::Stsz* stsz, const mp4::Stsc* stsc,
                                   const mp4::Stco* stco, const mp4::Co64* co64,
                                   const mp4::Stts* stts);

}  // namespace tw
