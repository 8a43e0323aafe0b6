// Decoding the payloads of the boxes the box reader knows.
#pragma once

#include <cstdint>

#include "mp4/box_reader.hpp"

namespace tw::mp4 {

// The payload of `box` as its type's record; monostate for a type without a decoder.
Result<Payload> decodePayload(ReadSeeker& input, const BoxInfo& box, uint64_t fileSize);

// Decodes an "ftyp" box; true when its compatible brands include "qt  ".
Result<bool> decodeFtypListsQt(ReadSeeker& input, const BoxInfo& box, uint64_t fileSize);

}  // namespace tw::mp4
