// Writes a large text file in parts: each part is formatted into a reused buffer and written in
// part order, so the whole text never has to exist in memory at once.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/error.hpp"

namespace tw {

// Formats parts of one text. Each worker has its own, so that it may keep caches.
class PartFormatter {
 public:
  virtual ~PartFormatter() = default;
  // Writes part k at `out`, which has room for the part bound the caller gave, and returns the
  // end of the part's text.
  virtual char* format(size_t k, char* out) = 0;
};

struct PartPlan {
  size_t parts = 0;
  size_t partBound = 0;  // bytes of room a part needs at most
  size_t textBound = 0;  // bytes of the whole text at most
};

// Formats part k at `out`, which has room for `bound` bytes, and checks that the part stayed
// within them: past them it throws a ContractViolation ("part bound exceeded"), so nothing of
// it is written.
char* formatPart(PartFormatter& f, size_t k, char* out, size_t bound);

// Replaces `path` (see OutputFile) by parts 0 to parts - 1 in order; returns the first failed
// step's error ("open PATH: …", "write …", "close …"). A large text is formatted by two
// threads, each into its own buffer, and the writes follow part order; a small one (or on one
// core) by the calling thread alone. An exception of a formatter is passed on to the caller
// after every thread has stopped, and the file at `path` is then left as it was.
Error writeParts(const std::string& path, const PartPlan& plan,
                 const std::function<std::unique_ptr<PartFormatter>()>& makeFormatter);

}  // namespace tw
