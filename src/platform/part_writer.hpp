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

// Creates or truncates `path` and writes parts 0 to parts - 1 in order, then closes the file;
// returns the first failed step's error ("open PATH: …", "write …", "close …"). A large text
// is formatted by two threads, each into its own buffer, and the writes follow part order; a
// small one (or on one core) by the calling thread alone. An exception of a formatter is
// passed on to the caller after every thread has stopped.
Error writeParts(const std::string& path, const PartPlan& plan,
                 const std::function<std::unique_ptr<PartFormatter>()>& makeFormatter);

}  // namespace tw
