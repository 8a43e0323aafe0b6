#include "writer.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string_view>

#include "platform/console.hpp"
#include "platform/file.hpp"
#include "platform/number_format.hpp"

namespace tw {
namespace {

using namespace std::string_view_literals;

// ---- JSON ----

// Longest JSON number form: "-0.0000012345678901234567" and "-1.2345678901234567e-308".
constexpr size_t kMaxJsonNumber = 25;
constexpr size_t kMaxUint32 = 10;

// A key line of a record member: the separator before it, the indentation, the key.
constexpr std::string_view kFirst = "\n      \""sv;
constexpr std::string_view kNext = ",\n      \""sv;

// Sizes of the fixed text of one record object, separators and quotes included.
constexpr size_t memberText(std::string_view key) {
  return kNext.size() + key.size() + "\": "sv.size();
}
constexpr size_t recordText(std::initializer_list<std::string_view> keys) {
  size_t n = ",\n    {"sv.size() + "\n    }"sv.size() + 2;  // 2: the quotes around the time
  for (std::string_view k : keys) n += memberText(k);
  return n;
}
constexpr size_t kAxisBound =
    recordText({"cts", "time", "x", "y", "z"}) + 4 * kMaxJsonNumber + size_t(kMaxTimeChars);
constexpr size_t kGps5Bound = recordText({"cts", "time", "latitude", "longitude", "altitude",
                                          "speed_2d", "speed_3d", "fix", "hdop"}) +
                              7 * kMaxJsonNumber + kMaxUint32 + size_t(kMaxTimeChars);
constexpr size_t kGps9Bound =
    recordText({"cts", "time", "latitude", "longitude", "altitude", "speed_2d", "speed_3d", "days",
                "seconds", "dop", "fix"}) +
    10 * kMaxJsonNumber + size_t(kMaxTimeChars);
// The key, brackets and separators around one list.
constexpr size_t kListText = 32;

// Writes into a buffer sized beforehand to an upper bound of the text, so the hot path
// never checks room or allocates.
class JsonOut {
 public:
  explicit JsonOut(char* p) : p_(p) {}
  char* end() const { return p_; }
  // Set at the first NaN or infinity; writing then stops.
  double bad() const { return bad_; }
  bool failed() const { return failed_; }

  void text(std::string_view s) {
    std::memcpy(p_, s.data(), s.size());
    p_ += s.size();
  }
  void key(std::string_view sep, std::string_view k) {
    text(sep);
    text(k);
    text("\": "sv);
  }
  void number(std::string_view sep, std::string_view k, double v) {
    key(sep, k);
    if (!std::isfinite(v)) {
      if (!failed_) bad_ = v;
      failed_ = true;
      return;
    }
    p_ = formatJsonNumber(p_, v);
  }
  void integer(std::string_view sep, std::string_view k, uint32_t v) {
    key(sep, k);
    p_ = std::to_chars(p_, p_ + kMaxUint32, v).ptr;
  }
  void time(std::string_view sep, std::string_view k, UtcTime t) {
    key(sep, k);
    *p_++ = '"';
    p_ = times_.nanos(p_, t);
    *p_++ = '"';
  }

 private:
  char* p_;
  TimeFormatter times_;
  double bad_ = 0;
  bool failed_ = false;
};

template <class R>
void putAxes(JsonOut& o, const R& r) {
  o.number(kFirst, "cts", r.CTS);
  o.time(kNext, "time", r.Time);
  o.number(kNext, "x", r.X);
  o.number(kNext, "y", r.Y);
  o.number(kNext, "z", r.Z);
}

void putRecord(JsonOut& o, const ACCLSample& r) {
  putAxes(o, r);
}
void putRecord(JsonOut& o, const GYROSample& r) {
  putAxes(o, r);
}
void putRecord(JsonOut& o, const GRAVSample& r) {
  putAxes(o, r);
}

void putRecord(JsonOut& o, const GPS5Sample& r) {
  o.number(kFirst, "cts", r.CTS);
  o.time(kNext, "time", r.Time);
  o.number(kNext, "latitude", r.Latitude);
  o.number(kNext, "longitude", r.Longitude);
  o.number(kNext, "altitude", r.Altitude);
  o.number(kNext, "speed_2d", r.Speed2D);
  o.number(kNext, "speed_3d", r.Speed3D);
  o.integer(kNext, "fix", r.Fix);
  o.number(kNext, "hdop", r.HDOP);
}

void putRecord(JsonOut& o, const GPS9Sample& r) {
  o.number(kFirst, "cts", r.CTS);
  o.time(kNext, "time", r.Time);
  o.number(kNext, "latitude", r.Latitude);
  o.number(kNext, "longitude", r.Longitude);
  o.number(kNext, "altitude", r.Altitude);
  o.number(kNext, "speed_2d", r.Speed2D);
  o.number(kNext, "speed_3d", r.Speed3D);
  o.number(kNext, "days", r.Days);
  o.number(kNext, "seconds", r.Seconds);
  o.number(kNext, "dop", r.DOP);
  o.number(kNext, "fix", r.Fix);
}

// One member of the top object; false at the first NaN or infinity.
template <class R>
bool putList(JsonOut& o, bool& firstList, std::string_view name, const std::vector<R>& list) {
  if (list.empty()) return true;
  o.text(firstList ? "{\n  \""sv : ",\n  \""sv);
  firstList = false;
  o.text(name);
  o.text("\": ["sv);
  bool firstRecord = true;
  for (const R& r : list) {
    o.text(firstRecord ? "\n    {"sv : ",\n    {"sv);
    firstRecord = false;
    putRecord(o, r);
    if (o.failed()) return false;
    o.text("\n    }"sv);
  }
  o.text("\n  ]"sv);
  return true;
}

const char* nonFiniteName(double v) {
  return std::isnan(v) ? "NaN" : v > 0 ? "+Inf" : "-Inf";
}

// The JSON text in a buffer of its own; the buffer's tail past `size` is unused.
struct JsonText {
  std::unique_ptr<char[]> data;
  size_t size = 0;
  std::string_view view() const { return {data.get(), size}; }
};

Result<JsonText> buildJson(const Telemetry& t) {
  size_t bound = 2 + 5 * kListText + (t.Accl.size() + t.Gyro.size() + t.Grav.size()) * kAxisBound +
                 t.Gps5.size() * kGps5Bound + t.Gps9.size() * kGps9Bound;
  // Left uninitialised: the pages of the unused tail of the bound are never touched.
  JsonText out{std::make_unique_for_overwrite<char[]>(bound), 0};
  JsonOut o(out.data.get());
  bool first = true;
  bool ok = putList(o, first, "ACCL", t.Accl) && putList(o, first, "GYRO", t.Gyro) &&
            putList(o, first, "GPS5", t.Gps5) && putList(o, first, "GPS9", t.Gps9) &&
            putList(o, first, "GRAV", t.Grav);
  if (!ok) {
    return {JsonText{},
            Error::make(std::string("json: unsupported value: ") + nonFiniteName(o.bad()))};
  }
  o.text(first ? "{}"sv : "\n}"sv);
  out.size = size_t(o.end() - out.data.get());
  return {std::move(out), Error()};
}

// ---- GPX ----

constexpr std::string_view kGpxHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<gpx version=\"1.1\" creator=\"Trackwright\" xmlns=\"http://www.topografix.com/GPX/1/1\">\n"
    "  <trk>\n    <name>GoPro Track</name>\n    <trkseg>\n"sv;
constexpr std::string_view kGpxFooter = "    </trkseg>\n  </trk>\n</gpx>\n"sv;
// A typical point's length, to reserve the buffer once; extreme values just grow it.
constexpr size_t kTypicalPoint = 256;

// The values of one point, whichever record kind it came from.
struct Point {
  double cts, lat, lon, ele;
  uint64_t fix;
  double dop, speed2d, speed3d;
};

char* put(char* p, std::string_view s) {
  std::memcpy(p, s.data(), s.size());
  return p + s.size();
}

void appendPoint(std::string& buf, const std::optional<UtcTime>& baseTime, const Point& v,
                 TimeFormatter& times) {
  // Tag text plus eight numbers and a time, each within kMaxNumberChars.
  char line[256 + 8 * kMaxNumberChars];
  char* p = put(line, "      <trkpt lat=\""sv);
  p = formatShortestPlain(p, v.lat);
  p = put(p, "\" lon=\""sv);
  p = formatShortestPlain(p, v.lon);
  p = put(p, "\">\n        <ele>"sv);
  p = formatShortestPlain(p, v.ele);
  p = put(p, "</ele>\n"sv);
  if (baseTime) {
    p = put(p, "        <time>"sv);
    p = times.millis(p, baseTime->plusNanos(millisToNanos(v.cts)));
    p = put(p, "</time>\n"sv);
  }
  p = put(p, "        <fix>"sv);
  p = std::to_chars(p, p + 20, v.fix).ptr;
  p = put(p, "</fix>\n        <hdop>"sv);
  p = formatFixed(p, v.dop, 2);
  p = put(p, "</hdop>\n        <cmt>2dSpeed: "sv);
  p = formatFixed(p, v.speed2d, 3);
  p = put(p, "; 3dSpeed: "sv);
  p = formatFixed(p, v.speed3d, 3);
  p = put(p, "</cmt>\n      </trkpt>\n"sv);
  buf.append(line, p);
}

Point pointOf(const GPS5Sample& s) {
  return {s.CTS, s.Latitude, s.Longitude, s.Altitude, s.Fix, s.HDOP, s.Speed2D, s.Speed3D};
}

Point pointOf(const GPS9Sample& s) {
  // A fix without an unsigned 64-bit value (negative, NaN, 2^64 or more) is written 0,
  // which reads as "no fix" rather than as some arbitrary large number.
  uint64_t fix = s.Fix >= 0 && s.Fix < 0x1p64 ? uint64_t(s.Fix) : 0;
  return {s.CTS, s.Latitude, s.Longitude, s.Altitude, fix, s.DOP, s.Speed2D, s.Speed3D};
}

template <class R>
std::string buildGpx(const std::optional<UtcTime>& baseTime, const std::vector<R>& points) {
  std::string buf;
  buf.reserve(kGpxHeader.size() + kGpxFooter.size() + points.size() * kTypicalPoint);
  buf.append(kGpxHeader);
  TimeFormatter times;
  for (const R& r : points) appendPoint(buf, baseTime, pointOf(r), times);
  buf.append(kGpxFooter);
  return buf;
}

}  // namespace

Result<std::string> buildJsonText(const Telemetry& t) {
  Result<JsonText> r = buildJson(t);
  if (r.err) return {std::string(), r.err};
  return {std::string(r.value.view()), Error()};
}

Error writeJsonFile(const std::string& path, const Telemetry& t) {
  Result<JsonText> r = buildJson(t);
  if (r.err) return r.err;
  if (Error e = writeWholeFile(path, r.value.view())) return e;
  writeStdout("成功！已将完整的 GPMF 数据保存到: " + path + "\n");
  return Error();
}

std::string buildGpxText(const Telemetry& t) {
  return t.Gps5.empty() ? buildGpx(t.GpsBaseTime, t.Gps9) : buildGpx(t.GpsBaseTime, t.Gps5);
}

void writeTrkpt5(std::string& buf, const std::optional<UtcTime>& baseTime, const GPS5Sample& p) {
  TimeFormatter times;
  appendPoint(buf, baseTime, pointOf(p), times);
}

void writeTrkpt9(std::string& buf, const std::optional<UtcTime>& baseTime, const GPS9Sample& p) {
  TimeFormatter times;
  appendPoint(buf, baseTime, pointOf(p), times);
}

Error writeGpxFile(const std::string& path, const Telemetry& t) {
  if (t.Gps5.empty() && t.Gps9.empty()) {
    writeStdout("注意: 视频中未找到 GPS5 或 GPS9 数据，无法生成 GPX 文件。\n");
    return Error();
  }
  if (Error e = writeWholeFile(path, buildGpxText(t))) return e;
  writeStdout("成功！已将 GPS 轨迹数据保存到: " + path + "\n");
  return Error();
}

}  // namespace tw
