#include "gpmf/decoders.hpp"

#include <algorithm>
#include <bit>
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

Layout uniformLayout(uint8_t letter, size_t count) {
  Layout l;
  l.stride = uint16_t(count * letterSize(letter));
  l.count = uint16_t(count);
  for (size_t j = 0; j < count && j < kMaxValues; ++j) {
    l.letter[j] = letter;
    l.offset[j] = uint16_t(j * letterSize(letter));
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
    l.stride = uint16_t(elementSize);
    l.count = uint16_t(std::min<size_t>(s.ComplexType.size(), UINT16_MAX));
    size_t at = 0;
    for (size_t j = 0; j < s.ComplexType.size(); ++j) {
      const uint8_t letter = uint8_t(s.ComplexType[j]);
      const size_t n = letterSize(letter);
      if (n == 0) return std::nullopt;
      if (j < kMaxValues) {
        l.letter[j] = letter;
        l.offset[j] = uint16_t(at);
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

// Whether every element holds its first k values as `letter` values back to back from its
// start, all within the bytes.
bool plainValues(const StreamReading& r, size_t k, uint8_t letter) {
  const Layout& l = r.layout;
  const size_t size = letterSize(letter);
  if (l.stride < k * size || size_t(l.stride) * r.count > r.bytes.size()) return false;
  for (size_t j = 0; j < k; ++j) {
    if (l.letter[j] != letter || l.offset[j] != j * size) return false;
  }
  return true;
}

// The first K raw values of elements, as rawValues gives them: straight from the bytes where
// the elements are plain 16- or 32-bit values (the common layouts), else value by value.
template <size_t K>
class Values {
 public:
  Values(const StreamReading& r, uint8_t letter)
      : r_(r), plain_(plainValues(r, K, letter) ? letter : 0) {}
  void read(size_t i, double* raw) const {
    const uint8_t* e = r_.bytes.data() + i * r_.layout.stride;
    if (plain_ == 's') {
      for (size_t j = 0; j < K; ++j) raw[j] = loadI16BE(e + 2 * j);
    } else if (plain_ == 'l') {
      for (size_t j = 0; j < K; ++j) raw[j] = loadI32BE(e + 4 * j);
    } else {
      rawValues(r_, i, K, raw);
    }
  }

 private:
  const StreamReading& r_;
  uint8_t plain_;
};

template <class Rec>
void setTime(Rec& rec, const StreamReading& r, size_t i) {
  rec.CTS = elementCts(r.times, i);
  rec.Time = elementTime(r.times, i, r.count);
}

// The first n scales exist and are all 32 bits wide.
bool has32BitScales(const Stream& s, size_t n) {
  if (s.Scales.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (!s.Scales[i].Is32Bit) return false;
  }
  return true;
}

// What every decoder takes from its stream.
StreamReading commonReading(const Stream& s, const StreamTimes& times) {
  StreamReading r;
  r.bytes = s.Samples->Value;
  r.count = s.Samples->ElementCount;
  r.times = times;
  r.times.base = s.BaseTime;
  return r;
}

}  // namespace

void rawValues(const StreamReading& r, size_t i, size_t k, double* raw) {
  const Layout& l = r.layout;
  const std::span<const uint8_t> v = r.bytes;
  const size_t base = i * l.stride;
  for (size_t j = 0; j < k; ++j) {
    const size_t at = base + l.offset[j];
    const uint8_t letter = l.letter[j];
    raw[j] = at + letterSize(letter) <= v.size() ? letterValue(letter, v.data() + at) : 0.0;
  }
}

bool plainThreeAxis(const StreamReading& r) {
  return r.values == 3 && plainValues(r, 3, 's');
}

StreamReading readThreeAxis(const Stream& s, const StreamTimes& times) {
  StreamReading r = commonReading(s, times);
  r.fits = !s.Scales.empty() && !s.Scales[0].Is32Bit;
  if (!r.fits) return r;
  r.scales[0] = r.scales[1] = r.scales[2] = s.Scales[0].Value;
  r.values = 3;
  r.layout = readingLayout(s, 3, 's');
  return r;
}

void threeAxisRecords(const StreamReading& r, size_t begin, std::span<AxisSample> out) {
  const double scale = r.scales[0];  // one scale for all three axes
  const Values<3> values(r, 's');
  for (size_t k = 0; k < out.size(); ++k) {
    const size_t i = begin + k;
    AxisSample& rec = out[k];
    rec = AxisSample{};
    double raw[3];
    values.read(i, raw);
    rec.X = raw[0] / scale;
    rec.Y = raw[1] / scale;
    rec.Z = raw[2] / scale;
    setTime(rec, r, i);
  }
}

StreamReading readGPS5(const Stream& s, const StreamTimes& times) {
  StreamReading r = commonReading(s, times);
  r.fits = has32BitScales(s, 5);
  if (!r.fits) return r;
  for (int k = 0; k < 5; ++k) r.scales[k] = s.Scales[k].Value;
  r.values = 5;
  r.fix = s.Fix;
  r.precision = s.Precision;
  r.layout = readingLayout(s, 5, 'l');
  return r;
}

void gps5Records(const StreamReading& r, size_t begin, std::span<GPS5Sample> out) {
  const Values<5> values(r, 'l');
  for (size_t k = 0; k < out.size(); ++k) {
    const size_t i = begin + k;
    GPS5Sample& rec = out[k];
    rec = GPS5Sample{};
    double raw[5];
    values.read(i, raw);
    rec.Latitude = raw[0] / double(r.scales[0]);
    rec.Longitude = raw[1] / double(r.scales[1]);
    rec.Altitude = raw[2] / double(r.scales[2]);
    rec.Speed2D = raw[3] / double(r.scales[3]);
    rec.Speed3D = raw[4] / double(r.scales[4]);
    rec.Fix = r.fix;
    rec.HDOP = double(r.precision) / 100;
    setTime(rec, r, i);
  }
}

StreamReading readGPS9(const Stream& s, const StreamTimes& times) {
  StreamReading r = commonReading(s, times);
  r.fits = has32BitScales(s, 9);
  if (!r.fits) return r;
  for (int k = 0; k < 9; ++k) r.scales[k] = s.Scales[k].Value;
  r.values = 9;
  const std::optional<Layout> declared = declaredLayout(s);
  // Without a layout of nine values, elements are read as nine 32-bit values, 36 bytes in one
  // read: a block cut short gives zeros for all nine.
  r.wholeBlocks = !(declared && declared->count >= 9);
  r.layout = r.wholeBlocks ? uniformLayout('l', 9) : *declared;
  return r;
}

void gps9Records(const StreamReading& r, size_t begin, std::span<GPS9Sample> out) {
  for (size_t k = 0; k < out.size(); ++k) {
    const size_t i = begin + k;
    GPS9Sample& rec = out[k];
    rec = GPS9Sample{};
    double raw[9] = {};
    if (!r.wholeBlocks || (i + 1) * 36 <= r.bytes.size()) rawValues(r, i, 9, raw);
    rec.Latitude = raw[0] / double(r.scales[0]);
    rec.Longitude = raw[1] / double(r.scales[1]);
    rec.Altitude = raw[2] / double(r.scales[2]);
    rec.Speed2D = raw[3] / double(r.scales[3]);
    rec.Speed3D = raw[4] / double(r.scales[4]);
    rec.Days = raw[5] / double(r.scales[5]);
    rec.Seconds = raw[6] / double(r.scales[6]);
    rec.DOP = raw[7] / double(r.scales[7]);
    rec.Fix = raw[8] / double(r.scales[8]);
    setTime(rec, r, i);
    // Cameras that write no GPSU in this stream time each fix by its own GPS date and time.
    if (!r.times.base) rec.Time = gps9Time(rec.Days, rec.Seconds);
  }
}

bool atRisk(const StreamReading& r) {
  for (size_t j = 0; j < r.values; ++j) {
    const uint8_t letter = r.layout.letter[j];
    if (r.scales[j] == 0 || letter == 'f' || letter == 'd') return true;
  }
  return false;
}

}  // namespace tw
