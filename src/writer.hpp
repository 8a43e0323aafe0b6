// The JSON telemetry file and the GPX track file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "models.hpp"
#include "platform/error.hpp"

namespace tw {

// The name ("NaN", "+Inf" or "-Inf") of the first value of a list that JSON cannot hold, in
// record and member order; none when every value can be written.
std::optional<std::string_view> firstNonFiniteName(const Telemetry& t, Kind kind);

// The whole JSON text; fails with "json: unsupported value: NaN" (or "+Inf", "-Inf") for the
// first such value in file order. (For tests and fuzzing: the file is never whole in memory.)
Result<std::string> buildJsonText(const Telemetry& t);
// The same text, written part by part; such a value fails it before the file is opened.
Error writeJsonFile(const std::string& path, const Telemetry& t);

// The whole GPX document (call only when Gps5 or Gps9 has records), as writeGpxFile writes it:
// the points of GPS5 when it has records, else of GPS9, each record with a fix of 2 or more.
std::string buildGpxText(const Telemetry& t);
// One point: its record's values and, unless it is the zero time, its time to the millisecond.
void writeTrkpt5(std::string& buf, const GPS5Sample& p);
void writeTrkpt9(std::string& buf, const GPS9Sample& p);
// Writes the track of the records with a fix, or, when no record has one, only a notice.
Error writeGpxFile(const std::string& path, const Telemetry& t);

}  // namespace tw
