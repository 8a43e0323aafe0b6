// Reading the box structure of an ISO base media (MP4) file.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/error.hpp"
#include "platform/file.hpp"

namespace tw::mp4 {

using BoxType = std::array<uint8_t, 4>;
using BoxPath = std::vector<BoxType>;

// "moov" -> its four bytes; the text must be four bytes long.
constexpr BoxType boxType(std::string_view s) {
  return {uint8_t(s[0]), uint8_t(s[1]), uint8_t(s[2]), uint8_t(s[3])};
}

// The type as it appears in messages: the characters when all are printable (0xA9 as "(c)"),
// else "0x" and eight hex digits.
std::string boxTypeString(const BoxType& type);

struct BoxInfo {
  uint64_t offset = 0;      // first header byte
  uint64_t size = 0;        // whole box, header included
  uint64_t headerSize = 0;  // 8, or 16 with a 64-bit size
  BoxType type{};
  bool extendsToEOF = false;
  // A top-level "ftyp" listing the brand "qt  " came before the top-level box holding this one;
  // such files may leave a few stray bytes at the end of a box.
  bool qtCompatible = false;
};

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

struct BoxWithPayload {
  BoxInfo info;
  Payload payload;
};

// Every box whose path from the top level equals one of `paths`, in file order, depth first.
Result<std::vector<BoxInfo>> extractBoxes(ReadSeeker& input, const std::vector<BoxPath>& paths);

// Every box below `parent` whose path (starting at the parent's children) equals one of
// `paths`, with its payload decoded. Any failure fails the whole search.
Result<std::vector<BoxWithPayload>> extractBoxesWithPayload(ReadSeeker& input,
                                                            const BoxInfo& parent,
                                                            const std::vector<BoxPath>& paths);

}  // namespace tw::mp4
