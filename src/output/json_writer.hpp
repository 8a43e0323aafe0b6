// The JSON telemetry file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "gpmf/records.hpp"
#include "platform/error.hpp"

namespace tw {

// The name ("NaN", "+Inf" or "-Inf") of the first value of a list that JSON cannot hold, in
// record and member order; none when every value can be written. `kind` is a row of the
// stream-kind table.
std::optional<std::string_view> firstNonFiniteName(const Telemetry& t, size_t kind);

// The whole JSON text; fails with "json: unsupported value: NaN" (or "+Inf", "-Inf") for the
// first such value in file order. (For tests and fuzzing: the file is never whole in memory.)
Result<std::string> buildJsonText(const Telemetry& t);
// The same text, written part by part; such a value fails it before the file is opened.
Error writeJsonFile(const std::string& path, const Telemetry& t);

}  // namespace tw
