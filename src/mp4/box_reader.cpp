#include "mp4/box_reader.hpp"

#include <algorithm>
#include <cstdint>
#include <span>

#include "mp4/box_payloads.hpp"
#include "platform/byte_reader.hpp"

namespace tw::mp4 {
namespace {

constexpr uint64_t kHeaderSize = 8;

Error invalidSize() {
  return Error::make("invalid size");
}

// Reads header bytes. A header cut off by the end of the file is the clean end, however many
// of its bytes were there.
Error readHeaderBytes(ReadSeeker& in, std::span<uint8_t> out) {
  Error err = in.readExact(out);
  return err == errUnexpectedEOF() ? errEOF() : err;
}

// Reads the header of the box at `offset`. The size may be below the header's own; the caller
// decides what that means where the box stands.
Error readHeader(ReadSeeker& in, uint64_t offset, uint64_t fileSize, BoxInfo& box) {
  if (Error err = in.seekTo(offset).err()) return err;
  uint8_t h[8];
  if (Error err = readHeaderBytes(in, h)) return err;
  box.offset = offset;
  std::copy(h + 4, h + 8, box.type.begin());
  box.headerSize = kHeaderSize;
  box.size = loadU32BE(h);
  if (box.size == 1) {
    if (Error err = readHeaderBytes(in, h)) return err;
    box.headerSize = 16;
    box.size = loadU64BE(h);
    if (box.size == 0) return invalidSize();
  } else if (box.size == 0) {
    box.extendsToEOF = true;
    box.size = fileSize > offset ? fileSize - offset : 0;
  }
  return Error();
}

// A size below the header's own would step backwards or stand still.
bool sizeBelowHeader(const BoxInfo& box) {
  return box.size < box.headerSize;
}

class Scanner {
 public:
  Scanner(ReadSeeker& in, uint64_t fileSize, const std::vector<BoxPath>& paths)
      : in_(in), fileSize_(fileSize), paths_(paths) {}

  // Reports `box` if wanted and descends into it if a longer path goes on below it.
  Error visit(const BoxInfo& box) {
    path_.push_back(box.type);
    bool exact = false, prefix = false;
    for (const BoxPath& want : paths_) {
      if (want.size() < path_.size() || !std::equal(path_.begin(), path_.end(), want.begin())) {
        continue;
      }
      (want.size() == path_.size() ? exact : prefix) = true;
    }
    if (exact) found_.push_back(box);
    Error err;
    if (prefix) err = children(box);
    path_.pop_back();
    return err;
  }

  // Reads the children of `parent` within its payload. A box cut off by the end of the file
  // (even one that claims to end past 2^64) is read as far as the file goes: a position is never
  // taken past the end of the file, where any header is the end of the data, so none can wrap
  // back to its start.
  Error children(const BoxInfo& parent) {
    if (parent.size < parent.headerSize) contractViolated("a box smaller than its header");
    uint64_t pos = advance(parent.offset, parent.headerSize);
    uint64_t remaining = parent.size - parent.headerSize;
    while (remaining > 0) {
      if (remaining < kHeaderSize) return parent.qtCompatible ? Error() : errUnexpectedEOF();
      BoxInfo box;
      if (Error err = readHeader(in_, pos, fileSize_, box)) return err;
      if (sizeBelowHeader(box)) return invalidSize();
      if (box.size > remaining) {
        return Error::make("too large box size: type=" + boxTypeString(box.type) +
                           ", size=" + std::to_string(box.size) +
                           ", actualBufSize=" + std::to_string(remaining));
      }
      box.qtCompatible = parent.qtCompatible;
      if (Error err = visit(box)) return err;
      pos = advance(pos, box.size);
      remaining -= box.size;
    }
    return Error();
  }

  std::vector<BoxInfo>& found() { return found_; }

 private:
  // `pos` moved on by `n`, or the end of the file if that lies before.
  uint64_t advance(uint64_t pos, uint64_t n) const {
    return pos > fileSize_ || n > fileSize_ - pos ? fileSize_ : pos + n;
  }

  ReadSeeker& in_;
  uint64_t fileSize_;
  const std::vector<BoxPath>& paths_;
  BoxPath path_;
  std::vector<BoxInfo> found_;
};

}  // namespace

Result<std::vector<BoxInfo>> extractBoxes(ReadSeeker& input, const std::vector<BoxPath>& paths,
                                          std::vector<BoxInfo>* topLevel) {
  Result<uint64_t> size = input.size();
  if (!size.ok()) return size.err();
  const uint64_t fileSize = size.value();
  Scanner scan(input, fileSize, paths);
  bool qt = false;
  uint64_t pos = 0;
  // Less than a header left at the top level is where the file ends.
  while (fileSize - pos >= kHeaderSize) {
    BoxInfo box;
    Error err = readHeader(input, pos, fileSize, box);
    if (err == errEOF()) break;
    if (err) return err;
    // Junk after the last box, not a box: the file ends here.
    if (sizeBelowHeader(box)) break;
    box.qtCompatible = qt;
    if (box.type == boxType("ftyp")) {
      Result<bool> listsQt = decodeFtypListsQt(input, box, fileSize);
      if (!listsQt.ok()) return listsQt.err();
      qt = qt || listsQt.value();
    }
    if (topLevel != nullptr) topLevel->push_back(box);
    if (Error err = scan.visit(box)) return err;
    // A box claiming more than the file holds is the last (a cut-off last box): looked into if
    // wanted, as far as the file goes, and the scan ends with it.
    if (box.size > fileSize - pos) break;
    pos += box.size;
  }
  return std::move(scan.found());
}

Result<std::vector<BoxWithPayload>> extractBoxesWithPayload(ReadSeeker& input,
                                                            const BoxInfo& parent,
                                                            const std::vector<BoxPath>& paths) {
  Result<uint64_t> size = input.size();
  if (!size.ok()) return size.err();
  const uint64_t fileSize = size.value();
  Scanner scan(input, fileSize, paths);
  if (Error err = scan.children(parent)) return err;
  std::vector<BoxWithPayload> out;
  out.reserve(scan.found().size());
  for (const BoxInfo& box : scan.found()) {
    Result<Payload> p = decodePayload(input, box, fileSize);
    if (!p.ok()) return p.err();
    out.push_back({box, std::move(p).value()});
  }
  return out;
}

}  // namespace tw::mp4
