#include "parser.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

namespace tw {
namespace {

bool keyIs(const GPMFUnit& u, const char (&key)[5]) {
  return std::memcmp(u.Key.data(), key, 4) == 0;
}

bool isContainer(const GPMFUnit& u) {
  return u.Type == 0 || keyIs(u, "STRM") || keyIs(u, "DEVC");
}

constexpr char kSampleKeys[][5] = {"ACCL", "GYRO", "GPS5", "GPS9", "GRAV", "CORI", "IORI",
                                   "SHUT", "WBAL", "WRGB", "ISOE", "YAVG", "UNIF", "SCEN",
                                   "HUES", "FACE", "WNDM", "MWET", "AALP", "MSKP", "LSKP"};

bool isSampleKey(const GPMFUnit& u) {
  for (const auto& k : kSampleKeys) {
    if (keyIs(u, k)) return true;
  }
  return false;
}

Error unitError(const char* field, const GPMFUnit& u, const Error& cause) {
  std::string prefix = "读取 '";
  prefix += u.KeyString();
  prefix += "' 的 ";
  prefix += field;
  prefix += " 失败: ";
  return Error::wrap(std::move(prefix), cause);
}

Stream readStream(const GPMFUnit& strm) {
  Stream s;
  for (const GPMFUnit& c : strm.Children) {
    const auto v = c.Value;
    if (keyIs(c, "GPSF")) {
      if (v.size() >= 4) s.Fix = loadU32BE(v.data());
    } else if (keyIs(c, "GPSP")) {
      if (v.size() >= 2) s.Precision = loadU16BE(v.data());
    } else if (keyIs(c, "GPSU")) {
      s.BaseTime = parseGPSU(c);
    } else if (keyIs(c, "SCAL")) {
      s.Scales = parseScale(c);
    } else if (keyIs(c, "SIUN")) {
      s.Units.emplace_back(v.begin(), v.end());
    } else if (keyIs(c, "STNM")) {
      s.Name.assign(v.begin(), v.end());
    } else if (keyIs(c, "TSMP")) {
      if (v.size() >= 4) s.TotalSamples = loadU32BE(v.data());
    } else if (keyIs(c, "TYPE")) {
      size_t len = v.size();
      while (len > 0 && v[len - 1] == 0) --len;
      s.ComplexType.assign(v.begin(), v.begin() + ptrdiff_t(len));
    } else if (isSampleKey(c)) {
      s.Samples = &c;
    }
  }
  return s;
}

// Two ASCII digits as a number, or -1.
int twoDigits(const uint8_t* p) {
  auto digit = [](uint8_t c) { return c >= '0' && c <= '9'; };
  if (!digit(p[0]) || !digit(p[1])) return -1;
  return (p[0] - '0') * 10 + (p[1] - '0');
}

int daysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2) {
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return leap ? 29 : 28;
  }
  return kDays[month - 1];
}

// Raw values past the end of the data read as 0.
int16_t i16At(std::span<const uint8_t> v, size_t off) {
  return off + 2 <= v.size() ? loadI16BE(v.data() + off) : int16_t(0);
}
int32_t i32At(std::span<const uint8_t> v, size_t off) {
  return off + 4 <= v.size() ? loadI32BE(v.data() + off) : 0;
}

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

template <class Rec>
RecordList<Rec> parseThreeAxis(const Stream& s, double payloadCts, double spacing) {
  RecordList<Rec> out;
  if (s.Samples == nullptr || s.Scales.empty() || s.Scales[0].Is32Bit) return out;
  const double scale = s.Scales[0].Value;
  const Layout layout = readingLayout(s, 3, 's');
  const auto v = s.Samples->Value;
  const size_t n = s.Samples->ElementCount;
  out.reserve(n);  // each record is made aside and written once, where it stays
  for (size_t i = 0; i < n; ++i) {
    Rec r;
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

Result<UnitList> parseGPMFRecursive(ByteReader& reader) {
  // Open containers, innermost last: each reads its own value and fills its own Children.
  // A container sits in its parent's list while its value is read; the parent is paused
  // meanwhile, so the list pointers stay valid.
  struct Open {
    ByteReader reader;
    std::vector<GPMFUnit>* out;
  };
  UnitList result;
  std::vector<Open> open;
  for (;;) {
    ByteReader& r = open.empty() ? reader : open.back().reader;
    std::vector<GPMFUnit>& out = open.empty() ? result.units : *open.back().out;

    GPMFUnit u;
    std::span<const uint8_t> bytes;
    if (Error err = r.readExact(4, bytes)) {
      if (open.empty()) {
        result.end = err;
        return result;
      }
      // A key cut short inside a container drops every unit.
      if (err != errEOF()) return UnitList{{}, err};
      open.pop_back();
      continue;
    }
    std::memcpy(u.Key.data(), bytes.data(), 4);
    if (Error err = r.readExact(4, bytes)) return unitError("header", u, err);
    u.Type = bytes[0];
    u.ElementSize = bytes[1];
    u.ElementCount = loadU16BE(bytes.data() + 2);
    const size_t len = size_t(u.ElementSize) * u.ElementCount;
    if (Error err = r.readExact(len, u.Value)) return unitError("value", u, err);
    std::span<const uint8_t> padding;
    if (Error err = r.readExact((4 - len % 4) % 4, padding)) {
      if (err != errEOF() && err != errUnexpectedEOF()) return unitError("padding", u, err);
    }
    const bool container = isContainer(u);
    out.push_back(std::move(u));
    if (container) open.push_back(Open{ByteReader(out.back().Value), &out.back().Children});
  }
}

std::vector<Stream> findAndParseStreams(const std::vector<GPMFUnit>& units) {
  // Depth first without recursion: a stack of lists with the position reached in each.
  struct Pos {
    const std::vector<GPMFUnit>* list;
    size_t next;
  };
  std::vector<Stream> result;
  std::vector<Pos> stack{{&units, 0}};
  while (!stack.empty()) {
    Pos& top = stack.back();
    if (top.next == top.list->size()) {
      stack.pop_back();
      continue;
    }
    const GPMFUnit& u = (*top.list)[top.next++];
    if (keyIs(u, "STRM")) {
      Stream s = readStream(u);
      if (s.Samples != nullptr) result.push_back(std::move(s));
    }
    if (!u.Children.empty()) stack.push_back(Pos{&u.Children, 0});
  }
  return result;
}

std::vector<ScaleValue> parseScale(const GPMFUnit& unit) {
  std::vector<ScaleValue> out;
  const auto v = unit.Value;
  switch (unit.Type) {
    case 'l':
    case 'L':
      out.reserve(unit.ElementCount);
      for (size_t i = 0; i < unit.ElementCount; ++i) out.push_back({i32At(v, i * 4), true});
      break;
    case 's':
    case 'S':
      out.reserve(unit.ElementCount);
      for (size_t i = 0; i < unit.ElementCount; ++i) out.push_back({i16At(v, i * 2), false});
      break;
    default:
      break;
  }
  return out;
}

std::optional<UtcTime> parseGPSU(const GPMFUnit& unit) {
  const auto v = unit.Value;
  if (v.size() < 12) return std::nullopt;
  const uint8_t* p = v.data();
  int year;
  if ((p[0] == '+' || p[0] == '-') && p[1] >= '0' && p[1] <= '9') {
    const int d = p[1] - '0';
    year = 2000 + (p[0] == '-' ? -d : d);
  } else {
    const int yy = twoDigits(p);
    if (yy < 0) return std::nullopt;
    year = yy >= 69 ? 1900 + yy : 2000 + yy;
  }
  const int month = twoDigits(p + 2), day = twoDigits(p + 4), hour = twoDigits(p + 6),
            minute = twoDigits(p + 8), second = twoDigits(p + 10);
  if (month < 1 || month > 12) return std::nullopt;
  if (day < 1 || day > daysInMonth(year, month)) return std::nullopt;
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
    return std::nullopt;
  }
  const UtcTime whole = UtcTime::fromCivil(year, unsigned(month), unsigned(day), unsigned(hour),
                                           unsigned(minute), unsigned(second));
  // Cameras write the milliseconds after a point ("…03.985"); without them every payload's
  // time would fall up to a second early.
  int64_t fraction = 0, place = 1'000'000'000;
  if (v.size() > 12 && v[12] == '.') {
    for (size_t i = 13; i < v.size() && i < 22 && v[i] >= '0' && v[i] <= '9'; ++i) {
      place /= 10;
      fraction += (v[i] - '0') * place;
    }
  }
  return whole.plusNanos(fraction);
}

RecordList<ACCLSample> parseACCL(const Stream& s, double payloadCts, double spacing) {
  return parseThreeAxis<ACCLSample>(s, payloadCts, spacing);
}
RecordList<GYROSample> parseGYRO(const Stream& s, double payloadCts, double spacing) {
  return parseThreeAxis<GYROSample>(s, payloadCts, spacing);
}
RecordList<GRAVSample> parseGRAV(const Stream& s, double payloadCts, double spacing) {
  return parseThreeAxis<GRAVSample>(s, payloadCts, spacing);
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

Result<Telemetry> ParseSamplePayload(std::span<const uint8_t> payload, uint32_t timescale,
                                     uint32_t duration, double payloadCts) {
  ByteReader reader(payload);
  Result<UnitList> read = parseGPMFRecursive(reader);
  if (!read.ok()) return read.err();
  if (read.value().end != errEOF()) return read.value().end;

  Telemetry t;
  const std::vector<Stream> streams = findAndParseStreams(read.value().units);
  for (const Stream& s : streams) {
    if (s.BaseTime) {
      t.GpsBaseTime = s.BaseTime;
      break;
    }
  }
  for (const Stream& s : streams) {
    const uint16_t count = s.Samples->ElementCount;
    double spacing = 0;
    if (count != 0 && duration != 0 && timescale != 0) {
      spacing = double(duration) / double(timescale) * 1000 / double(count);
    }
    const GPMFUnit& u = *s.Samples;
    const StreamClock clock{true, s.BaseTime, count};
    if (keyIs(u, "ACCL")) {
      t.Accl = parseACCL(s, payloadCts, spacing);
      t.Clocks[size_t(Kind::Accl)] = clock;
    } else if (keyIs(u, "GYRO")) {
      t.Gyro = parseGYRO(s, payloadCts, spacing);
      t.Clocks[size_t(Kind::Gyro)] = clock;
    } else if (keyIs(u, "GRAV")) {
      t.Grav = parseGRAV(s, payloadCts, spacing);
      t.Clocks[size_t(Kind::Grav)] = clock;
    } else if (keyIs(u, "GPS5")) {
      t.Gps5 = parseGPS5(s, payloadCts, spacing);
      t.Clocks[size_t(Kind::Gps5)] = clock;
    } else if (keyIs(u, "GPS9")) {
      t.Gps9 = parseGPS9(s, payloadCts, spacing);
      t.Clocks[size_t(Kind::Gps9)] = clock;
    }
  }
  return t;
}

}  // namespace tw
