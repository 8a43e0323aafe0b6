// Where a run's GPMF samples come from: the file's index, or, when the index is missing or cut
// off, the media data.
#pragma once

#include <cstdint>

#include "gpmf/media_scan.hpp"
#include "mp4/sample_list.hpp"
#include "platform/error.hpp"
#include "platform/file.hpp"

namespace tw {

struct AcquiredSamples {
  SampleList samples;
  uint32_t timescale = 0;
  // Found in the media data of a file without a complete index, each sample timed as cameras
  // time theirs (kFoundDuration at kFoundTimescale).
  bool fromMediaData = false;
};

// The GPMF samples of a file: those its index gives (extractGpmfSamples), or, for a file
// without a complete index but with media data, the payloads found there
// (findPayloadsInMediaData, which tells `progress` how far it has come).
Result<AcquiredSamples> acquireSamples(ReadSeeker& input, const ScanProgress& progress);

}  // namespace tw
