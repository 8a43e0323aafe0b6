// The payload records of the boxes the box reader decodes, and their decoders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <variant>
#include <vector>

#include "mp4/box.hpp"
#include "platform/error.hpp"
#include "platform/file.hpp"

namespace tw::mp4 {

struct Hdlr {
  BoxType handlerType{};
};

struct Mdhd {
  uint8_t version = 0;
  uint32_t timescale = 0;
};

struct Stsz {
  uint32_t sampleSize = 0;
  uint32_t sampleCount = 0;
  std::vector<uint32_t> entrySize;  // only when sampleSize is 0
};

struct StscEntry {
  uint32_t firstChunk = 0;
  uint32_t samplesPerChunk = 0;
  uint32_t sampleDescriptionIndex = 0;
};
struct Stsc {
  std::vector<StscEntry> entries;
};

struct Stco {
  std::vector<uint32_t> chunkOffset;
};

struct Co64 {
  std::vector<uint64_t> chunkOffset;
};

struct SttsEntry {
  uint32_t sampleCount = 0;
  uint32_t sampleDelta = 0;
};
struct Stts {
  std::vector<SttsEntry> entries;
};

// monostate for a reported box whose type has no decoder here.
using Payload = std::variant<std::monostate, Hdlr, Mdhd, Stsz, Stsc, Stco, Co64, Stts>;

// The index of the record R among Payload's alternatives.
template <class R, size_t I = 0>
consteval size_t recordIndex() {
  if constexpr (std::is_same_v<std::variant_alternative_t<I, Payload>, R>) {
    return I;
  } else {
    return recordIndex<R, I + 1>();
  }
}

// A box type whose payload is decoded, and the index of its record in Payload.
struct DecodedBox {
  BoxType type{};
  size_t record = 0;
};

// Every box type whose payload is decoded, once each.
inline constexpr DecodedBox kDecodedBoxes[] = {
    {boxType("hdlr"), recordIndex<Hdlr>()}, {boxType("mdhd"), recordIndex<Mdhd>()},
    {boxType("stsz"), recordIndex<Stsz>()}, {boxType("stsc"), recordIndex<Stsc>()},
    {boxType("stco"), recordIndex<Stco>()}, {boxType("co64"), recordIndex<Co64>()},
    {boxType("stts"), recordIndex<Stts>()},
};

// The payload of `box` as its type's record; monostate for a type without a decoder.
Result<Payload> decodePayload(ReadSeeker& input, const BoxInfo& box, uint64_t fileSize);

// Decodes an "ftyp" box; true when its compatible brands include "qt  ".
Result<bool> decodeFtypListsQt(ReadSeeker& input, const BoxInfo& box, uint64_t fileSize);

}  // namespace tw::mp4
