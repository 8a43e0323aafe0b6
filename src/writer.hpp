// The JSON telemetry file and the GPX track file.
#pragma once

#include <optional>
#include <string>

#include "models.hpp"
#include "platform/error.hpp"

namespace tw {

// The whole JSON text; fails with "json: unsupported value: NaN" (or "+Inf", "-Inf") for the
// first such value in file order. (For tests and fuzzing: the file is never whole in memory.)
Result<std::string> buildJsonText(const Telemetry& t);
// The same text, written part by part; such a value fails it before the file is opened.
Error writeJsonFile(const std::string& path, const Telemetry& t);

// The whole GPX document (call only when Gps5 or Gps9 has records), as writeGpxFile writes it.
std::string buildGpxText(const Telemetry& t);
// One point. With a base time, its time is the base time plus its CTS less `baseCts` (the
// start of the payload that supplied the base time); without one, a GPS9 point is timed by its
// own GPS time, and a point without any time gets no time line.
void writeTrkpt5(std::string& buf, const std::optional<UtcTime>& baseTime, double baseCts,
                 const GPS5Sample& p);
void writeTrkpt9(std::string& buf, const std::optional<UtcTime>& baseTime, double baseCts,
                 const GPS9Sample& p);
Error writeGpxFile(const std::string& path, const Telemetry& t);

}  // namespace tw
