#include "gpmf/decoders.hpp"

#include <bit>
#include <cmath>
#include <span>

#include "platform/byte_reader.hpp"

namespace tw {
namespace {

// Bytes of one value of a numeric type letter; 0 for any other byte.
size_t letterSize(uint8_t letter) {
  switch (letter) {
    case 'b':
    case 'B':
      return 1;
    case 's':
    case 'S':
      return 2;
    case 'l':
    case 'L':
    case 'f':
      return 4;
    case 'd':
    case 'j':
    case 'J':
      return 8;
    default:
      return 0;
  }
}

// One value of a numeric type letter at p, big-endian, as a double.
double letterValue(uint8_t letter, const uint8_t* p) {
  switch (letter) {
    case 'b':
      return int8_t(p[0]);
    case 'B':
      return p[0];
    case 's':
      return loadI16BE(p);
    case 'S':
      return loadU16BE(p);
    case 'l':
      return loadI32BE(p);
    case 'L':
      return loadU32BE(p);
    case 'f':
      return std::bit_cast<float>(loadU32BE(p));
    case 'd':
      return std::bit_cast<double>(loadU64BE(p));
    case 'j':
      return double(int64_t(loadU64BE(p)));
    default:  // 'J'
      return double(loadU64BE(p));
  }
}

// The most values a decoder takes from one element (GPS9).
constexpr size_t kMaxValues = 9;

// Where the values a decoder takes lie in an element: the element's size, and the letter and
// byte offset of each of its first values.
struct Layout {
  size_t stride = 0;
  size_t count = 0;  // values per element (only the first kMaxValues are kept)
  uint8_t letter[kMaxValues] = {};
  size_t offset[kMaxValues] = {};
};

Layout uniformLayout(uint8_t letter, size_t count) {
  Layout l;
  l.stride = count * letterSize(letter);
  l.count = count;
  for (size_t j = 0; j < count && j < kMaxValues; ++j) {
    l.letter[j] = letter;
    l.offset[j] = j * letterSize(letter);
  }
  return l;
}

// The layout the sample unit declares: its type letter repeated over the element, or for a
// complex unit ('?') the stream's "TYPE" letters when they fill the element exactly.
std::optional<Layout> declaredLayout(const Stream& s) {
  const GPMFUnit& u = *s.Samples;
  const size_t elementSize = u.ElementSize;
  if (u.Type == '?') {
    Layout l;
    l.stride = elementSize;
    l.count = s.ComplexType.size();
    size_t at = 0;
    for (size_t j = 0; j < s.ComplexType.size(); ++j) {
      const uint8_t letter = uint8_t(s.ComplexType[j]);
      const size_t n = letterSize(letter);
      if (n == 0) return std::nullopt;
      if (j < kMaxValues) {
        l.letter[j] = letter;
        l.offset[j] = at;
      }
      at += n;
    }
    if (at != elementSize) return std::nullopt;
    return l;
  }
  const size_t n = letterSize(u.Type);
  if (n == 0 || elementSize == 0 || elementSize % n != 0) return std::nullopt;
  return uniformLayout(u.Type, elementSize / n);
}

// How a decoder that needs k values reads: by the declared layout when it has at least k
// values, otherwise by the decoder's own fixed layout (`letter` repeated k times).
Layout readingLayout(const Stream& s, size_t k, uint8_t letter) {
  if (std::optional<Layout> l = declaredLayout(s); l && l->count >= k) return *l;
  return uniformLayout(letter, k);
}

// The first k raw values of element i; a value whose bytes are not all there reads as 0.
void rawValues(std::span<const uint8_t> v, const Layout& l, size_t i, size_t k, double* raw) {
  const size_t base = i * l.stride;
  for (size_t j = 0; j < k; ++j) {
    const size_t at = base + l.offset[j];
    const uint8_t letter = l.letter[j];
    raw[j] = at + letterSize(letter) <= v.size() ? letterValue(letter, v.data() + at) : 0.0;
  }
}

// CTS of element i, and its time from the stream's base time, which marks the payload's start.
template <class Rec>
void setTime(Rec& r, const Stream& s, size_t i, double payloadCts, double spacing) {
  const double offset = double(i) * spacing;
  r.CTS = offset + payloadCts;
  if (s.BaseTime) r.Time = s.BaseTime->plusNanos(millisToNanos(offset));
}

// The first n scales exist and are all 32 bits wide.
bool has32BitScales(const Stream& s, size_t n) {
  if (s.Scales.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (!s.Scales[i].Is32Bit) return false;
  }
  return true;
}

// Within the signed 64-bit range (NaN is not).
bool fitsInt64(double v) {
  return v >= -0x1p63 && v < 0x1p63;
}

}  // namespace

RecordList<AxisSample> parseThreeAxis(const Stream& s, double payloadCts, double spacing) {
  RecordList<AxisSample> out;
  if (s.Samples == nullptr || s.Scales.empty() || s.Scales[0].Is32Bit) return out;
  const double scale = s.Scales[0].Value;
  const Layout layout = readingLayout(s, 3, 's');
  const auto v = s.Samples->Value;
  const size_t n = s.Samples->ElementCount;
  out.reserve(n);  // each record is made aside and written once, where it stays
  for (size_t i = 0; i < n; ++i) {
    AxisSample r;
    double raw[3];
    rawValues(v, layout, i, 3, raw);
    r.X = raw[0] / scale;
    r.Y = raw[1] / scale;
    r.Z = raw[2] / scale;
    setTime(r, s, i, payloadCts, spacing);
    out.push_back(r);
  }
  return out;
}

RecordList<GPS5Sample> parseGPS5(const Stream& s, double payloadCts, double spacing) {
  RecordList<GPS5Sample> out;
  if (s.Samples == nullptr || !has32BitScales(s, 5)) return out;
  double scale[5];
  for (int k = 0; k < 5; ++k) scale[k] = s.Scales[k].Value;
  const double hdop = double(s.Precision) / 100;
  const Layout layout = readingLayout(s, 5, 'l');
  const auto v = s.Samples->Value;
  const size_t n = s.Samples->ElementCount;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    GPS5Sample r;
    double raw[5];
    rawValues(v, layout, i, 5, raw);
    r.Latitude = raw[0] / scale[0];
    r.Longitude = raw[1] / scale[1];
    r.Altitude = raw[2] / scale[2];
    r.Speed2D = raw[3] / scale[3];
    r.Speed3D = raw[4] / scale[4];
    r.Fix = s.Fix;
    r.HDOP = hdop;
    setTime(r, s, i, payloadCts, spacing);
    out.push_back(r);
  }
  return out;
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

RecordList<GPS9Sample> parseGPS9(const Stream& s, double payloadCts, double spacing) {
  RecordList<GPS9Sample> out;
  if (s.Samples == nullptr || !has32BitScales(s, 9)) return out;
  double scale[9];
  for (int k = 0; k < 9; ++k) scale[k] = s.Scales[k].Value;
  const std::optional<Layout> declared = declaredLayout(s);
  const bool byLayout = declared && declared->count >= 9;
  // Without a layout of nine values, elements are read as nine 32-bit values, 36 bytes in one
  // read: a block cut short gives zeros for all nine.
  const Layout layout = byLayout ? *declared : uniformLayout('l', 9);
  const auto v = s.Samples->Value;
  const size_t n = s.Samples->ElementCount;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    double raw[9] = {};
    if (byLayout || (i + 1) * 36 <= v.size()) rawValues(v, layout, i, 9, raw);
    GPS9Sample r;
    r.Latitude = raw[0] / scale[0];
    r.Longitude = raw[1] / scale[1];
    r.Altitude = raw[2] / scale[2];
    r.Speed2D = raw[3] / scale[3];
    r.Speed3D = raw[4] / scale[4];
    r.Days = raw[5] / scale[5];
    r.Seconds = raw[6] / scale[6];
    r.DOP = raw[7] / scale[7];
    r.Fix = raw[8] / scale[8];
    setTime(r, s, i, payloadCts, spacing);
    // Cameras that write no GPSU in this stream time each fix by its own GPS date and time.
    if (!s.BaseTime) r.Time = gps9Time(r.Days, r.Seconds);
    out.push_back(r);
  }
  return out;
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

}  // namespace tw
