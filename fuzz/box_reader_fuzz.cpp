// The MP4 box reader over a file image: the top-level search, then a search with payloads below
// every box it reports.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <variant>
#include <vector>

#include "check.hpp"
#include "mp4/box_reader.hpp"
#include "support/memory_file.hpp"

namespace {

using namespace tw;
using namespace tw::mp4;

BoxPath path(std::initializer_list<std::string_view> types) {
  BoxPath p;
  for (std::string_view t : types) p.push_back(boxType(t));
  return p;
}

const std::vector<BoxPath> kTop = {path({"ftyp"}), path({"moov"}), path({"moov", "trak"}),
                                   path({"mdat"})};

// Paths below a "trak" and below a "moov", so that both kinds of reported box get searched.
std::vector<BoxPath> belowPaths() {
  std::vector<BoxPath> out;
  for (std::string_view lead : {"", "trak"}) {
    auto add = [&](std::initializer_list<std::string_view> rest) {
      BoxPath p;
      if (!lead.empty()) p.push_back(boxType(lead));
      for (std::string_view t : rest) p.push_back(boxType(t));
      out.push_back(p);
    };
    add({"mdia", "minf"});
    // Every type the reader decodes, at both depths where a track has such boxes.
    for (const DecodedBox& d : kDecodedBoxes) {
      std::string_view t(reinterpret_cast<const char*>(d.type.data()), d.type.size());
      add({"mdia", t});
      add({"mdia", "minf", "stbl", t});
    }
  }
  return out;
}
const std::vector<BoxPath> kBelow = belowPaths();

// A box has its type's record, or monostate when its type is not decoded; what was decoded came
// from the file: no list longer than the file's bytes allow.
void checkPayload(const BoxWithPayload& b, size_t fileSize) {
  size_t record = 0;
  for (const DecodedBox& d : kDecodedBoxes) {
    if (d.type == b.info.type) record = d.record;
  }
  FUZZ_CHECK(b.payload.index() == record);
  auto bounded = [&](size_t entries, size_t entryBytes) {
    FUZZ_CHECK(entries <= fileSize / entryBytes);
  };
  std::visit(
      [&](const auto& p) {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, Mdhd>) {
          FUZZ_CHECK(p.version <= 1);
        } else if constexpr (std::is_same_v<T, Stsz>) {
          FUZZ_CHECK(p.sampleSize == 0 ? p.entrySize.size() == p.sampleCount : p.entrySize.empty());
          bounded(p.entrySize.size(), 4);
        } else if constexpr (std::is_same_v<T, Stsc> || std::is_same_v<T, Stts>) {
          bounded(p.entries.size(), sizeof(p.entries[0]));
        } else if constexpr (std::is_same_v<T, Stco> || std::is_same_v<T, Co64>) {
          bounded(p.chunkOffset.size(), sizeof(p.chunkOffset[0]));
        }
      },
      b.payload);
}

void checkHeader(const BoxInfo& b, size_t fileSize) {
  FUZZ_CHECK(b.headerSize == 8 || b.headerSize == 16);
  FUZZ_CHECK(b.size >= b.headerSize);
  FUZZ_CHECK(b.offset + b.headerSize <= fileSize);  // the header itself was read
}

// Each search compares every box with every path, so the time per input grows with the number
// of boxes; a few thousand boxes reach every rule of the reader.
constexpr size_t kMaxInput = 16 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return -1;  // not kept in the corpus
  MemoryFile in({data, size});
  Result<std::vector<BoxInfo>> top = extractBoxes(in, kTop);
  if (!top.ok()) return 0;
  FUZZ_CHECK(top.value().size() <= size / 8);
  for (const BoxInfo& box : top.value()) {
    checkHeader(box, size);
    Result<std::vector<BoxWithPayload>> below = extractBoxesWithPayload(in, box, kBelow);
    if (!below.ok()) continue;
    for (const BoxWithPayload& b : below.value()) {
      checkHeader(b.info, size);
      // Found inside the box searched.
      FUZZ_CHECK(b.info.offset >= box.offset + box.headerSize);
      FUZZ_CHECK(b.info.size <= box.size - (b.info.offset - box.offset));
      checkPayload(b, size);
    }
  }
  return 0;
}
