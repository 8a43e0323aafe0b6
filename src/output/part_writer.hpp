// Writes a large text file in parts: each part is formatted into a reused buffer and written in
// part order, so the whole text never has to exist in memory at once.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/error.hpp"
#include "platform/large_memory.hpp"

namespace tw {

// Bytes past the end of its text that a formatter may copy whole (fixed pieces, the text of a
// recurring number, a time stamp), so that such copies need no size of their own.
inline constexpr size_t kCopyRoom = 64;

// Formats parts of one text. Each worker has its own, so that it may keep caches.
class PartFormatter {
 public:
  virtual ~PartFormatter() = default;
  // Writes part k at `out`, which has room for the plan's part text and kCopyRoom more, and
  // returns the end of the part's text.
  virtual char* format(size_t k, char* out) = 0;
};

struct PartPlan {
  size_t parts = 0;
  size_t partText = 0;   // bytes of text of a part at most
  size_t textBound = 0;  // bytes of the whole text at most
};

// A buffer for the parts of a plan.
std::unique_ptr<LargeBuffer> partBuffer(const PartPlan& plan);

// Formats part k into a buffer of partBuffer() and checks that the part stayed within the plan's
// part text: past it a copy may have gone beyond the buffer, so it throws a ContractViolation
// ("part bound exceeded") and nothing of the part is written.
char* formatPart(PartFormatter& f, size_t k, char* out, const PartPlan& plan);

// A text made of parts: its plan, and a formatter of it for each thread that formats parts.
class PartedText {
 public:
  virtual ~PartedText() = default;
  virtual PartPlan plan() const = 0;
  virtual std::unique_ptr<PartFormatter> formatter() const = 0;
};

// Replaces `path` (see OutputFile) by parts 0 to parts - 1 in order; returns the first failed
// step's error ("open PATH: …", "write …", "close …"). A large text is formatted by two
// threads, each into its own buffer, and the writes follow part order; a small one (or on one
// core) by the calling thread alone. An exception of a formatter is passed on to the caller
// after every thread has stopped, and the file at `path` is then left as it was.
Error writeParts(const std::string& path, const PartedText& text);

}  // namespace tw
