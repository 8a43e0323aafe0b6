// The GPX track file.
#pragma once

#include <memory>
#include <string>

#include "gpmf/record_source.hpp"
#include "output/part_writer.hpp"
#include "platform/error.hpp"

namespace tw {

// The GPX document in parts: the points of GPS5 when it has records, else of GPS9, each record
// with a fix of 2 or more. None when there are no GPS records.
std::unique_ptr<PartedText> gpxText(const RecordSource& records);
// Writes the track of the records with a fix, or, when no record has one, only a notice.
Error writeGpxFile(const std::string& path, const RecordSource& records);

}  // namespace tw
