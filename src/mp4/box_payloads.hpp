// The payload records of the boxes the box reader decodes, and their decoders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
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

// Reads a payload's fields in order straight from the file (defined with the decoders).
class FieldReader;

// A box type and its decoder; `record` is the index of the Payload alternative it yields.
struct BoxDecoder {
  BoxType type{};
  size_t record = 0;
  Result<Payload> (*decode)(FieldReader&) = nullptr;
};

// Every box type that has a decoder, once each.
std::span<const BoxDecoder> boxDecoders();
// The decoder of `type`, or null when the type has none.
const BoxDecoder* findBoxDecoder(const BoxType& type);

// The payload of `box` as its type's record; monostate for a type without a decoder.
Result<Payload> decodePayload(ReadSeeker& input, const BoxInfo& box, uint64_t fileSize);

// Decodes an "ftyp" box; true when its compatible brands include "qt  ".
Result<bool> decodeFtypListsQt(ReadSeeker& input, const BoxInfo& box, uint64_t fileSize);

}  // namespace tw::mp4
