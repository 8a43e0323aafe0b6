// The stream kinds that become records: the one table that the decoding of a payload, the
// sample loop, the store of readings, the JSON and GPX files and the tests all fold over. A new
// kind is a row here and its record type (gpmf/records.hpp); its key must be one of the sample
// key set's, which is checked below.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "gpmf/decoders.hpp"
#include "gpmf/records.hpp"
#include "gpmf/streams.hpp"

namespace tw {

// The fix rule of a kind whose records are no places.
struct NoFixRule {};

template <class R, class FixRule = NoFixRule>
struct StreamKind {
  using Record = R;  // its members in the JSON file: Fields<R>
  // The key of the stream's sample unit, which is also the list's member name in the JSON file.
  std::string_view key;
  // The decoder: what it takes from a stream, and the records of a run of its elements.
  StreamReading (*read)(const Stream&, const StreamTimes&);
  void (*records)(const StreamReading&, size_t begin, std::span<R> out);
  // For GPS kinds: whether a record is a place (a 2D or 3D fix), which makes it a point of the
  // GPX track. The first GPS kind with records gives the track.
  [[no_unique_address]] FixRule hasFix{};
  static constexpr bool kGps = !std::is_same_v<FixRule, NoFixRule>;
};

// Without a fix a receiver reports its default position or drifts; NaN is no fix.
struct Gps5Fix {
  bool operator()(const GPS5Sample& r) const { return r.Fix >= 2; }
};
struct Gps9Fix {
  bool operator()(const GPS9Sample& r) const { return r.Fix >= 2; }
};

// In the order of the JSON file's members.
inline constexpr auto kStreamKinds = std::tuple{
    StreamKind<AxisSample>{"ACCL", readThreeAxis, threeAxisRecords},
    StreamKind<AxisSample>{"GYRO", readThreeAxis, threeAxisRecords},
    StreamKind<GPS5Sample, Gps5Fix>{"GPS5", readGPS5, gps5Records},
    StreamKind<GPS9Sample, Gps9Fix>{"GPS9", readGPS9, gps9Records},
    StreamKind<AxisSample>{"GRAV", readThreeAxis, threeAxisRecords},
};

// The kinds of records.
inline constexpr size_t kKinds = std::tuple_size_v<decltype(kStreamKinds)>;

// The record type of row K.
template <size_t K>
using RecordOf = typename std::decay_t<decltype(std::get<K>(kStreamKinds))>::Record;

// Calls fn(kind, index) for every row, in table order. The index is a std::integral_constant,
// so that it can also pick compile-time facts of its row.
template <class Fn>
constexpr void forEachKind(Fn&& fn) {
  [&]<size_t... I>(std::index_sequence<I...>) {
    (fn(std::get<I>(kStreamKinds), std::integral_constant<size_t, I>{}), ...);
  }
  (std::make_index_sequence<kKinds>{});
}

// Calls fn(kind, index) for row `index`, the index as forEachKind gives it.
template <class Fn>
constexpr void withKind(size_t index, Fn&& fn) {
  forEachKind([&](const auto& kind, auto i) {
    if (i == index) fn(kind, i);
  });
}

// The row index of a key (kKinds when it has none).
constexpr size_t kindIndex(std::string_view key) {
  size_t found = kKinds;
  forEachKind([&](const auto& kind, auto i) {
    if (kind.key == key) found = i;
  });
  return found;
}

// Only a stream of the sample key set has a sample unit, so a kind of another key would never
// be read; and two rows of one key would make the second unreachable.
static_assert(
    [] {
      bool ok = true;
      forEachKind([&](const auto& kind, auto i) {
        ok = ok && isSampleKey(kind.key) && kindIndex(kind.key) == i;
      });
      return ok;
    }(),
    "every kind's key is a sample key, once");

}  // namespace tw
