#include "gpmf/timeline.hpp"

#include <cmath>

namespace tw {
namespace {

// Within the signed 64-bit range (NaN is not).
bool fitsInt64(double v) {
  return v >= -0x1p63 && v < 0x1p63;
}

}  // namespace

double payloadCts(uint64_t durationSum, uint32_t timescale) {
  // Division first, then the product: the order fixes the last bit of the result.
  return timescale == 0 ? 0.0 : double(durationSum) / double(timescale) * 1000;
}

double elementSpacing(uint32_t duration, uint32_t timescale, uint16_t count) {
  if (count == 0 || duration == 0 || timescale == 0) return 0;
  return double(duration) / double(timescale) * 1000 / double(count);
}

UtcTime elementTime(const StreamTimes& t, size_t i, size_t n) {
  if (!t.base) return UtcTime{};
  return t.clockStep != 0 ? clockTime(*t.base, i, n, t.clockStep)
                          : t.base->plusNanos(millisToNanos(double(i) * t.spacing));
}

std::optional<int64_t> clockStep(UtcTime base, UtcTime next) {
  constexpr int64_t kHour = 3600;
  const int64_t seconds = next.seconds - base.seconds;
  // Far apart (or a clock jump): no step, whatever the nanoseconds say.
  if (seconds < -1 || seconds > kHour + 1) return std::nullopt;
  const int64_t step = seconds * 1'000'000'000 + (int64_t(next.nanos) - int64_t(base.nanos));
  if (step <= 0 || step > kHour * 1'000'000'000) return std::nullopt;
  return step;
}

UtcTime clockTime(UtcTime base, size_t i, size_t n, int64_t step) {
  // i < n ≤ 65535 and step ≤ one hour: the product stays far inside 64 bits.
  return base.plusNanos(int64_t(i) * step / int64_t(n));
}

void stepToNext(StreamTimes& times, const std::optional<UtcTime>& next) {
  if (!times.base || !next) return;
  if (const std::optional<int64_t> step = clockStep(*times.base, *next)) times.clockStep = *step;
}

UtcTime gps9Time(double days, double seconds) {
  static const UtcTime kGpsEpoch = UtcTime::fromCivil(2000, 1, 1, 0, 0, 0);
  if (days == 0) return UtcTime{};
  const double dayNanos = days * 86'400'000'000'000.0;
  const double secondNanos = seconds * 1e9;
  if (!fitsInt64(dayNanos) || !fitsInt64(secondNanos)) return UtcTime{};
  // Two steps: their sum could leave the 64-bit range where the time itself does not.
  return kGpsEpoch.plusNanos(std::llround(dayNanos)).plusNanos(std::llround(secondNanos));
}

}  // namespace tw
