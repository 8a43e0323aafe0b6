#include "parser.hpp"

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

// Both times of element i.
template <class Rec>
void setTime(Rec& r, const Stream& s, size_t i, double payloadCts, double spacing) {
  r.CTS = double(i) * spacing + payloadCts;
  if (s.BaseTime) r.Time = s.BaseTime->plusNanos(millisToNanos(r.CTS));
}

template <class Rec>
RecordList<Rec> parseThreeAxis(const Stream& s, double payloadCts, double spacing) {
  RecordList<Rec> out;
  if (s.Samples == nullptr || s.Scales.empty() || s.Scales[0].Is32Bit) return out;
  const double scale = s.Scales[0].Value;
  const auto v = s.Samples->Value;
  const size_t n = s.Samples->ElementCount;
  out.resize(n);
  for (size_t i = 0; i < n; ++i) {
    Rec& r = out[i];
    const size_t off = i * 6;
    r.X = double(i16At(v, off)) / scale;
    r.Y = double(i16At(v, off + 2)) / scale;
    r.Z = double(i16At(v, off + 4)) / scale;
    setTime(r, s, i, payloadCts, spacing);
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

}  // namespace

UnitList parseGPMFRecursive(ByteReader& reader) {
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
      if (!(err == errEOF())) return UnitList{{}, err};
      open.pop_back();
      continue;
    }
    std::memcpy(u.Key.data(), bytes.data(), 4);
    if (Error err = r.readExact(4, bytes)) return UnitList{{}, unitError("header", u, err)};
    u.Type = bytes[0];
    u.ElementSize = bytes[1];
    u.ElementCount = loadU16BE(bytes.data() + 2);
    const size_t len = size_t(u.ElementSize) * u.ElementCount;
    if (Error err = r.readExact(len, u.Value)) return UnitList{{}, unitError("value", u, err)};
    std::span<const uint8_t> padding;
    if (Error err = r.readExact((4 - len % 4) % 4, padding)) {
      if (!(err == errEOF()) && !(err == errUnexpectedEOF())) {
        return UnitList{{}, unitError("padding", u, err)};
      }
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
  return UtcTime::fromCivil(year, unsigned(month), unsigned(day), unsigned(hour), unsigned(minute),
                            unsigned(second));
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
  const auto v = s.Samples->Value;
  const size_t n = s.Samples->ElementCount;
  out.resize(n);
  for (size_t i = 0; i < n; ++i) {
    GPS5Sample& r = out[i];
    const size_t off = i * 20;
    r.Latitude = double(i32At(v, off)) / scale[0];
    r.Longitude = double(i32At(v, off + 4)) / scale[1];
    r.Altitude = double(i32At(v, off + 8)) / scale[2];
    r.Speed2D = double(i32At(v, off + 12)) / scale[3];
    r.Speed3D = double(i32At(v, off + 16)) / scale[4];
    r.Fix = s.Fix;
    r.HDOP = hdop;
    setTime(r, s, i, payloadCts, spacing);
  }
  return out;
}

RecordList<GPS9Sample> parseGPS9(const Stream& s, double payloadCts, double spacing) {
  RecordList<GPS9Sample> out;
  if (s.Samples == nullptr || !has32BitScales(s, 9)) return out;
  double scale[9];
  for (int k = 0; k < 9; ++k) scale[k] = s.Scales[k].Value;
  const auto v = s.Samples->Value;
  const size_t n = s.Samples->ElementCount;
  out.resize(n);
  for (size_t i = 0; i < n; ++i) {
    // One 36-byte read per element: a block cut short gives zeros for all nine values.
    int32_t raw[9] = {};
    const size_t off = i * 36;
    if (off + 36 <= v.size()) {
      for (int k = 0; k < 9; ++k) raw[k] = loadI32BE(v.data() + off + 4 * k);
    }
    GPS9Sample& r = out[i];
    r.Latitude = double(raw[0]) / scale[0];
    r.Longitude = double(raw[1]) / scale[1];
    r.Altitude = double(raw[2]) / scale[2];
    r.Speed2D = double(raw[3]) / scale[3];
    r.Speed3D = double(raw[4]) / scale[4];
    r.Days = double(raw[5]) / scale[5];
    r.Seconds = double(raw[6]) / scale[6];
    r.DOP = double(raw[7]) / scale[7];
    r.Fix = double(raw[8]) / scale[8];
    setTime(r, s, i, payloadCts, spacing);
  }
  return out;
}

Result<Telemetry> ParseSamplePayload(std::span<const uint8_t> payload, uint32_t timescale,
                                     uint32_t duration, double payloadCts) {
  ByteReader reader(payload);
  UnitList read = parseGPMFRecursive(reader);
  if (!(read.end == errEOF())) return {Telemetry{}, read.end};

  Result<Telemetry> res;
  Telemetry& t = res.value;
  const std::vector<Stream> streams = findAndParseStreams(read.units);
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
    if (keyIs(u, "ACCL")) {
      t.Accl = parseACCL(s, payloadCts, spacing);
    } else if (keyIs(u, "GYRO")) {
      t.Gyro = parseGYRO(s, payloadCts, spacing);
    } else if (keyIs(u, "GRAV")) {
      t.Grav = parseGRAV(s, payloadCts, spacing);
    } else if (keyIs(u, "GPS5")) {
      t.Gps5 = parseGPS5(s, payloadCts, spacing);
    } else if (keyIs(u, "GPS9")) {
      t.Gps9 = parseGPS9(s, payloadCts, spacing);
    }
  }
  return res;
}

}  // namespace tw
