#include "app/decoded_payload.hpp"

#include <span>
#include <string_view>
#include <utility>

#include "gpmf/decoders.hpp"
#include "gpmf/record_source.hpp"
#include "gpmf/timeline.hpp"

namespace tw {
namespace {

// Counts the records of a reading that have a fix (GPS kinds only), made as a writer has them.
template <size_t K>
class FixCounter final : public RecordReader<K> {
 public:
  size_t n = 0;

 private:
  void records(std::span<const RecordOf<K>> run) override {
    for (const auto& r : run) n += std::get<K>(kStreamKinds).hasFix(r);
  }
};

template <size_t K>
size_t withFixOf(const StreamReading& r) {
  if constexpr (!std::tuple_element_t<K, decltype(kStreamKinds)>::kGps) {
    return 0;
  } else {
    FixCounter<K> counter;
    counter.reading({r, 0, r.records()});
    return counter.n;
  }
}

}  // namespace

void decodePayload(const Mp4Sample& sample, uint32_t timescale, double cts, DecodedPayload& out) {
  out = DecodedPayload();
  Result<PayloadReadings> r = readSamplePayload(sample.Data, timescale, sample.Duration, cts);
  if (!r.ok()) {
    out.warnings.failed(cts, r.err().message());
    return;
  }
  out.kept.readings = std::move(r).value();
  forEachKind([&](const auto& kind, auto k) {
    std::optional<StreamReading>& reading = out.kept.readings.kinds[k];
    if (!reading) return;
    // A value JSON cannot hold (a zero scale gives one) costs only its payload's records of
    // that kind. Only readings that can give such a value are decoded here.
    if (atRisk(*reading)) {
      if (const std::optional<std::string_view> name =
              firstNonFiniteName(recordsOf(kind, *reading))) {
        out.warnings.dropped(cts, kind.key, *name);
        reading.reset();
        return;
      }
    }
    out.kept.withFix[k] = withFixOf<k>(*reading);
  });
}

void TrackGatherer::add(KeptPayload& payload) {
  if (pending_) addToStore(*pending_, &payload.readings);
  pending_ = std::move(payload);
}

void TrackGatherer::finish() {
  if (pending_) addToStore(*pending_, nullptr);
}

void TrackGatherer::addToStore(KeptPayload& payload, const PayloadReadings* next) {
  forEachKind([&](const auto&, auto k) {
    std::optional<StreamReading>& r = payload.readings.kinds[k];
    if (!r || r->records() == 0) return;
    if (next && next->kinds[k]) stepToNext(r->times, next->kinds[k]->times.base);
    track_.add(k, *r, payload.withFix[k]);
  });
}

}  // namespace tw
