// The JSON telemetry file.
#pragma once

#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "gpmf/records.hpp"
#include "output/record_source.hpp"
#include "platform/error.hpp"

namespace tw {

// The name ("NaN", "+Inf" or "-Inf") of the first value of `records` that JSON cannot hold, in
// record and member order; none when every value can be written.
template <class R>
std::optional<std::string_view> firstNonFiniteName(const RecordList<R>& records) {
  std::optional<std::string_view> bad;
  auto check = [&](double v) {
    if (!bad && !std::isfinite(v)) bad = std::isnan(v) ? "NaN" : v > 0 ? "+Inf" : "-Inf";
  };
  for (const R& r : records) {
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                if constexpr (std::is_same_v<std::decay_t<decltype(r.*(f.member))>, double>) {
                  check(r.*(f.member));
                }
              }(),
              ...);
        },
        Fields<R>::list);
    if (bad) break;
  }
  return bad;
}

// The whole JSON text of the records (for tests and fuzzing: a file is never whole in memory).
std::string buildJsonText(const RecordSource& records);
// The same text, written part by part.
Error writeJsonFile(const std::string& path, const RecordSource& records);

}  // namespace tw
