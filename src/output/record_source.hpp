// Where the writers of the output files take their records from: kind by kind (the rows of the
// stream-kind table), in file order, a run at a time. The run's own records are never all in
// memory at once.
#pragma once

#include <cstddef>
#include <functional>
#include <span>

#include "gpmf/decoders.hpp"
#include "gpmf/records.hpp"

namespace tw {

// Elements [first, end) of one reading: the records they make, in order.
struct ReadingRun {
  const StreamReading* reading;
  size_t first, end;
};

class RecordSource {
 public:
  virtual ~RecordSource() = default;
  // Records of a kind.
  virtual size_t count(size_t kind) const = 0;
  // Records of a GPS kind that have a fix, which makes them points of the GPX track.
  virtual size_t points(size_t kind) const = 0;
  // Records [begin, begin + out.size()) of a kind whose records are of out's type. Called from
  // the writers' threads at once.
  virtual void fill(size_t kind, size_t begin, std::span<AxisSample> out) const = 0;
  virtual void fill(size_t kind, size_t begin, std::span<GPS5Sample> out) const = 0;
  virtual void fill(size_t kind, size_t begin, std::span<GPS9Sample> out) const = 0;
  // For a source that keeps the readings its records are made from: calls fn(run) for the runs
  // of readings behind records [begin, end) of a kind, in order, and returns true, so that a
  // writer may make their text straight from the sample bytes. False for any other source.
  virtual bool readingRuns(size_t, size_t, size_t,
                           const std::function<void(const ReadingRun&)>&) const {
    return false;
  }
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
