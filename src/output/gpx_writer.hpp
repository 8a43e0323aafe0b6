// The GPX track file.
#pragma once

#include <string>

#include "output/record_source.hpp"
#include "platform/error.hpp"

namespace tw {

// The whole GPX document as writeGpxFile writes it (empty when there are no GPS records): the
// points of GPS5 when it has records, else of GPS9, each record with a fix of 2 or more.
std::string buildGpxText(const RecordSource& records);
// Writes the track of the records with a fix, or, when no record has one, only a notice.
Error writeGpxFile(const std::string& path, const RecordSource& records);

}  // namespace tw
