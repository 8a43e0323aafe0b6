// The search of media data as it was first written, to hold the media search to: at each byte,
// a DEVC of type 0 whose value lies in the region and reads with the unit reader to its clean
// end, holding a STRM somewhere in its tree, is a payload; DEVC payloads of other devices right
// after it join its sample; anywhere else the search goes on one byte on. It reads nested units
// again and again, so it is for small regions, and it leaves out a sample's limit of 2^32 - 1
// bytes. Its layout arithmetic is its own, not the program's.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "gpmf/unit_reader.hpp"

namespace tw::testing {

// Whether a tree of units holds a "STRM" anywhere: what makes a DEVC a payload's.
inline bool holdsStream(const std::vector<GPMFUnit>& units) {
  std::vector<const std::vector<GPMFUnit>*> open{&units};
  while (!open.empty()) {
    const std::vector<GPMFUnit>* list = open.back();
    open.pop_back();
    for (const GPMFUnit& u : *list) {
      if (keyIs(u, "STRM")) return true;
      if (!u.Children.empty()) open.push_back(&u.Children);
    }
  }
  return false;
}

// A payload's DEVC found by the first search: its size (padding cut at the region's end) and
// its device.
struct FirstFound {
  size_t size;
  std::string device;
};

// The DEVC at `pos` of `media`, if it is a payload's as the unit reader reads it.
inline std::optional<FirstFound> firstSearchDevcAt(std::span<const uint8_t> media, size_t pos) {
  if (media.size() - pos < 8) return std::nullopt;
  const uint8_t* h = media.data() + pos;
  if (!std::equal(h, h + 5, "DEVC\0")) return std::nullopt;
  const size_t length = size_t(h[5]) * (h[6] << 8 | h[7]);
  if (length == 0 || media.size() - pos - 8 < length) return std::nullopt;
  const Result<UnitList> units = parseGPMFRecursive(media.subspan(pos + 8, length));
  if (!units.ok() || units.value().end != errEOF() || !holdsStream(units.value().units)) {
    return std::nullopt;
  }
  FirstFound found{std::min(8 + length + (4 - length % 4) % 4, media.size() - pos), ""};
  for (const GPMFUnit& u : units.value().units) {
    if (keyIs(u, "DVID")) {
      found.device.assign(u.Value.begin(), u.Value.end());
      break;
    }
  }
  return found;
}

// The samples the first search finds in `media`, each its bytes.
inline std::vector<std::vector<uint8_t>> firstSearch(std::span<const uint8_t> media) {
  std::vector<std::vector<uint8_t>> found;
  for (size_t pos = 0; media.size() - pos >= 8;) {
    std::optional<FirstFound> first = firstSearchDevcAt(media, pos);
    if (!first) {
      pos++;
      continue;
    }
    std::set<std::string> devices{first->device};
    std::vector<uint8_t> sample(media.begin() + long(pos), media.begin() + long(pos + first->size));
    pos += first->size;
    while (std::optional<FirstFound> next = firstSearchDevcAt(media, pos)) {
      if (!devices.insert(next->device).second) break;
      sample.insert(sample.end(), media.begin() + long(pos),
                    media.begin() + long(pos + next->size));
      pos += next->size;
    }
    found.push_back(std::move(sample));
  }
  return found;
}

}  // namespace tw::testing
