// The whole text of an output file as one string, for tests and fuzzing: a file is never whole
// in memory.
#pragma once

#include <cstddef>
#include <string>

#include "gpmf/record_source.hpp"
#include "output/json_writer.hpp"
#include "output/part_writer.hpp"

namespace tw {

// Every part formatted in turn into one string.
std::string wholeText(const PartedText& text);

// The JSON text of the records, as writeJsonFile writes it (`straightFrom` as jsonText takes it).
std::string buildJsonText(const RecordSource& records, size_t straightFrom = kStraightAxisText);
// The GPX document as writeGpxFile writes it; empty when there are no GPS records.
std::string buildGpxText(const RecordSource& records);

}  // namespace tw
