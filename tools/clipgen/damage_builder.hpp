// Damaged copies of a generated clip, for checking that the program copes with broken files.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "clipgen/bytes.hpp"

namespace clipgen {

struct DamagedClip {
  std::string name;  // what was changed; letters, digits and '-' only
  Bytes bytes;
};

// Hands `count` damaged copies of `file` to `out`, one at a time. `file` is an MP4 image from
// buildMp4 whose "mdat" holds `payloads` back to back. The kinds of damage take turns, each
// spread over its own candidates: the file cut short at many offsets, box sizes changed,
// sample-table counts and fields inflated, chunk offsets past the end or near 2^64, unit headers
// inside the GPMF payloads changed, and random bit flips (from `seed`). The same arguments
// always give the same copies.
void damageClip(const Bytes& file, const std::vector<Bytes>& payloads, uint64_t seed, size_t count,
                const std::function<void(const DamagedClip&)>& out);

}  // namespace clipgen
