// The JSON telemetry file.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "gpmf/record_source.hpp"
#include "output/part_writer.hpp"
#include "platform/error.hpp"

namespace tw {

// Text from which three-axis records are written straight from their sample bytes (where their
// reading allows it): below it, the index of a scale's value texts costs more, in fresh pages,
// than it saves.
inline constexpr size_t kStraightAxisText = size_t(32) << 20;

// What the formatters of a JSON text did, for tests of which way they took: the three-axis
// records they wrote straight from the sample bytes. Parts formatted on two threads add to it.
struct JsonCounts {
  std::atomic<size_t> straightRecords{0};
};

// The JSON text of the records, in parts. Three-axis records are written straight from their
// sample bytes when the text may reach `straightFrom` bytes (tests lower it, so that both ways
// of writing a record meet every fixture); the text is the same either way. `counts`, when
// given, must outlive the text's formatters.
std::unique_ptr<PartedText> jsonText(const RecordSource& records,
                                     size_t straightFrom = kStraightAxisText,
                                     JsonCounts* counts = nullptr);
// Writes the text to `path`.
Error writeJsonFile(const std::string& path, const RecordSource& records);

}  // namespace tw
