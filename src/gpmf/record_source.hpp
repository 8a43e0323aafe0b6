// What the writers of the output files read: a track's records, kind by kind (the rows of the
// stream-kind table), in file order, a run at a time. The track's records are never all in
// memory at once.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <span>
#include <type_traits>

#include "gpmf/decoders.hpp"
#include "gpmf/records.hpp"
#include "gpmf/stream_kinds.hpp"
#include "platform/error.hpp"

namespace tw {

// Records [record, record + (end - first)) of a kind, which elements [first, end) of `reading`
// make, in order; without a reading for a source that keeps none.
struct ReadingRun {
  const StreamReading* reading;
  size_t first, end;
  size_t record;
};

class RecordSource {
 public:
  virtual ~RecordSource() = default;
  // Records of a kind.
  virtual size_t count(size_t kind) const = 0;
  // Records of a GPS kind that have a fix, which makes them points of the GPX track.
  virtual size_t withFix(size_t kind) const = 0;
  // Records [begin, begin + out.size()) of a kind whose records are of out's type (else a broken
  // rule). Called from the writers' threads at once.
  template <class R>
  void fill(size_t kind, size_t begin, std::span<R> out) const {
    withKind(kind, [](const auto& row) {
      if constexpr (!std::is_same_v<typename std::decay_t<decltype(row)>::Record, R>) {
        (void)row;
        contractViolated("records of another type");
      }
    });
    fillRecords(kind, begin, out.data(), out.size());
  }
  // Calls fn(run) for the runs of records [begin, end) of a kind, in order: for a source that
  // keeps the readings its records are made from, a run of each reading, so that a writer may
  // make their text straight from the sample bytes; for any other, one run without a reading.
  virtual void runs(size_t kind, size_t begin, size_t end,
                    const std::function<void(const ReadingRun&)>& fn) const {
    (void)kind;
    if (begin < end) fn(ReadingRun{nullptr, 0, end - begin, begin});
  }

 protected:
  // Records [begin, begin + n) of a kind into `out`, n records of that kind's record type.
  virtual void fillRecords(size_t kind, size_t begin, void* out, size_t n) const = 0;
};

// Calls fn(records) for records [begin, end) of a kind, a run at a time, in order.
template <class R, class Fn>
void forEachRun(const RecordSource& source, size_t kind, size_t begin, size_t end, Fn&& fn) {
  constexpr size_t kRun = 256;
  R run[kRun];
  for (size_t at = begin; at < end;) {
    const size_t n = std::min(kRun, end - at);
    source.fill(kind, at, std::span<R>(run, n));
    fn(std::span<const R>(run, n));
    at += n;
  }
}

}  // namespace tw
