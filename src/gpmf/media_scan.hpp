// Finding the GPMF payloads of a recording whose index (moov) is missing or cut off: in its
// media data, by their own structure.
#pragma once

#include <cstdint>
#include <functional>

#include "mp4/sample_list.hpp"
#include "platform/error.hpp"
#include "platform/file.hpp"

namespace tw {

// What cameras write for every sample of their GPMF track, and so what a payload found in the
// media data lasts: 1001 units of a timescale of 1000.
inline constexpr uint32_t kFoundTimescale = 1000;
inline constexpr uint32_t kFoundDuration = 1001;

// Told how far a scan of media data has come: bytes scanned of all.
using ScanProgress = std::function<void(uint64_t done, uint64_t total)>;

// What a search did, in counts that do not depend on the machine, so that tests can hold its
// cost on crafted regions: the places it took for a closer look as a payload's DEVC, the unit
// headers it read, in plain reads of trees (each payload's once) and in reads that keep what
// they met (trees inside others, KnownUnits), the steps in the splay trees over which those
// reads cross the units they know (UnitPaths), and the most units the memo held at once.
struct ScanCounts {
  uint64_t looks = 0;
  uint64_t plainHeaders = 0;
  uint64_t keptHeaders = 0;
  uint64_t pathSteps = 0;
  uint64_t mostKnownUnits = 0;
};

// The payloads in `region` of `input`, in file order, as samples of kFoundDuration at
// kFoundTimescale. A payload starts at a "DEVC" unit of type 0, at any byte,
// whose value lies in the region and reads as a tree of units to the clean end that holds a
// "STRM". A "DEVC" of another device (its "DVID") that starts right after it, past its padding,
// belongs to the same payload, as a drone's payload holds the drone's and the camera's; one of
// a device already in the payload starts the next. Fails when none is found ("文件不完整…") or
// the file cannot be read. `counts`, when given, adds what the search did (and keeps the larger
// mostKnownUnits).
Result<SampleList> findPayloadsInMediaData(ReadSeeker& input, ByteRange region,
                                           const ScanProgress& progress,
                                           ScanCounts* counts = nullptr);

}  // namespace tw
