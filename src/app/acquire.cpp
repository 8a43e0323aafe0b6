/*
 * Gets a file's payload samples from its index when the extractor finds one, otherwise by
 * searching the media region it reports; searched samples get the fixed kFoundTimescale and a
 * final true. Errors are passed on.
 */
#include "app/acquire.hpp"

#include <utility>
#include <variant>

#include "mp4/mp4_extractor.hpp"

namespace tw {

Result<AcquiredSamples> acquireSamples(ReadSeeker& input, const ScanProgress& progress) {
  Result<TrackSource> source = extractGpmfSamples(input);
  if (!source.ok()) return source.err();
  if (IndexedTrack* track = std::get_if<IndexedTrack>(&source.value())) {
    return AcquiredSamples{std::move(track->samples), track->timescale, false};
  }
  const ByteRange region = std::get<UnindexedMedia>(source.value()).region;
  Result<SampleList> found = findPayloadsInMediaData(input, region, progress);
  if (!found.ok()) return found.err();
  return AcquiredSamples{std::move(found).value(), kFoundTimescale, true};
}

}  // namespace tw
