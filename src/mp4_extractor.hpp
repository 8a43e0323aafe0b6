// Finding the GPMF track of an MP4 file and reading its samples.
#pragma once

#include <cstdint>
#include <vector>

#include "models.hpp"
#include "platform/error.hpp"
#include "platform/file.hpp"

namespace tw {

struct ExtractResult {
  std::vector<Mp4Sample> samples;
  uint32_t timescale = 0;
  Error err;
};

ExtractResult extractGpmfSamples(ReadSeeker& input);

}  // namespace tw
