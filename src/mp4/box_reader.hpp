// Reading the box structure of an ISO base media (MP4) file.
#pragma once

#include <vector>

#include "mp4/box.hpp"
#include "mp4/box_payloads.hpp"
#include "platform/error.hpp"
#include "platform/file.hpp"

namespace tw::mp4 {

using BoxPath = std::vector<BoxType>;

struct BoxWithPayload {
  BoxInfo info;
  Payload payload;
};

// Every box whose path from the top level equals one of `paths`, in file order, depth first.
// The top level ends without error where less than a header is left, at a box that claims to
// run past the end of the file (which is not looked into), and at a size below its header's
// own (junk, not a box). `topLevel`, if given, receives the top-level boxes up to that end, a
// box cut off by the end of the file last.
Result<std::vector<BoxInfo>> extractBoxes(ReadSeeker& input, const std::vector<BoxPath>& paths,
                                          std::vector<BoxInfo>* topLevel = nullptr);

// Every box below `parent` whose path (starting at the parent's children) equals one of
// `paths`, with its payload decoded. Any failure fails the whole search.
Result<std::vector<BoxWithPayload>> extractBoxesWithPayload(ReadSeeker& input,
                                                            const BoxInfo& parent,
                                                            const std::vector<BoxPath>& paths);

}  // namespace tw::mp4
