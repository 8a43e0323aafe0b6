// What the writers of the output files read: a track's records, kind by kind (the rows of the
// stream-kind table), in file order, a run at a time. The track's records are never all in
// memory at once.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <utility>
#include <variant>

#include "gpmf/decoders.hpp"
#include "gpmf/stream_kinds.hpp"

namespace tw {

// Consecutive records of one kind that one reading makes: those of its elements [first, end).
struct ReadingRun {
  const StreamReading& reading;
  size_t first, end;
};

// What a writer does with the records of row K that it asked a source for, a run at a time, in
// order. A source that keeps readings hands over each run as a reading's elements, so that a
// writer may make their text straight from the sample bytes; one that holds its records made
// hands over those.
template <size_t K>
class RunReader {
 public:
  using Record = RecordOf<K>;
  virtual void reading(const ReadingRun& run) = 0;
  virtual void records(std::span<const Record> run) = 0;

 protected:
  ~RunReader() = default;
};

// A reader of the records of some row. Its type names the row, so a source cannot hand a kind's
// records to a reader of another type.
template <class Rows>
struct AnyRunReaderOf;
template <size_t... K>
struct AnyRunReaderOf<std::index_sequence<K...>> {
  using type = std::variant<RunReader<K>*...>;
};
using AnyRunReader = AnyRunReaderOf<std::make_index_sequence<kKinds>>::type;

// A reader that takes every run as records: row K makes those of a reading, a batch at a time.
// This is the one way from a reading to the records a writer reads.
template <size_t K>
class RecordReader : public RunReader<K> {
 public:
  using Record = RecordOf<K>;
  void reading(const ReadingRun& run) override {
    for (size_t at = run.first; at < run.end;) {
      const std::span<Record> some(batch_.data(), std::min(batch_.size(), run.end - at));
      std::get<K>(kStreamKinds).records(run.reading, at, some);
      this->records(std::span<const Record>(some));
      at += some.size();
    }
  }

 protected:
  ~RecordReader() = default;

 private:
  std::array<Record, 256> batch_;
};

class RecordSource {
 public:
  virtual ~RecordSource() = default;
  // Records of a kind.
  virtual size_t count(size_t kind) const = 0;
  // Records of a GPS kind that have a fix, which makes them points of the GPX track.
  virtual size_t withFix(size_t kind) const = 0;
  // Hands records [begin, end) of the reader's kind to it, a run at a time, in order; nothing
  // when the range is empty. Called from the writers' threads at once.
  virtual void runs(size_t begin, size_t end, AnyRunReader reader) const = 0;
};

}  // namespace tw
