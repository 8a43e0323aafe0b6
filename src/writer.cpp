#include "writer.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string_view>

#include "platform/console.hpp"
#include "platform/file.hpp"
#include "platform/large_memory.hpp"
#include "platform/number_format.hpp"

namespace tw {
namespace {

using namespace std::string_view_literals;

// ---- JSON ----

// Longest JSON number form: "-0.0000012345678901234567" and "-1.2345678901234567e-308".
constexpr size_t kMaxJsonNumber = 25;
constexpr size_t kMaxUint32 = 10;

// Sizes of the fixed text of one record object, separators and quotes included.
constexpr size_t memberText(std::string_view key) {
  return ",\n      \""sv.size() + key.size() + "\": "sv.size();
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

// The text of doubles that recur. Sensor values are 16-bit raw numbers over one scale (and GPS
// altitudes and speeds change in small steps), so a track repeats a few thousand distinct values
// millions of times; a direct-mapped table of their text saves the digit search for all but the
// first of each. `Format` writes one finite value. The table is set up at the first value.
template <char* (*Format)(char*, double)>
class NumberCache {
 public:
  // Room that put() needs at `out`, whatever the value.
  static constexpr size_t kRoom = 24;

  NumberCache() = default;
  NumberCache(const NumberCache&) = delete;
  NumberCache& operator=(const NumberCache&) = delete;
  ~NumberCache() {
    if (slots_ != nullptr) freeLarge(slots_, kSlots * sizeof(Slot));
  }

  char* put(char* out, double v) {
    if (!std::isfinite(v)) return Format(out, v);
    if (slots_ == nullptr) init();
    const uint64_t bits = std::bit_cast<uint64_t>(v);
    Slot& s = slots_[(bits * 0x9E3779B97F4A7C15u) >> (64 - kSlotBits)];
    if (s.bits == bits) {
      // The whole slot text at once, however short the number; the tail is overwritten later.
      std::memcpy(out, s.text, kRoom);
      return out + s.len;
    }
    char* end = Format(out, v);
    const size_t len = size_t(end - out);
    if (len <= sizeof s.text) {
      s.bits = bits;
      s.len = uint8_t(len);
      std::memcpy(s.text, out, len);
    }
    return end;
  }

 private:
  static constexpr int kSlotBits = 13;
  static constexpr size_t kSlots = size_t(1) << kSlotBits;
  // A NaN pattern: non-finite values never reach the table.
  static constexpr uint64_t kEmpty = ~uint64_t(0);
  struct Slot {
    uint64_t bits;
    char text[23];
    uint8_t len;
  };
  static_assert(sizeof(Slot::text) + 1 == kRoom);

  void init() {
    // A large block: a quarter megabyte in small pages would cost a fault per page.
    slots_ = static_cast<Slot*>(allocateLarge(kSlots * sizeof(Slot)));
    for (size_t i = 0; i < kSlots; ++i) slots_[i].bits = kEmpty;
  }
  Slot* slots_ = nullptr;
};

static_assert(NumberCache<formatJsonNumber>::kRoom <= kMaxJsonNumber);

// Writes into a buffer sized beforehand to an upper bound of the text, so the hot path
// never checks room or allocates. Each value comes with the fixed text before it (separator,
// indentation, key), one piece known at compile time, so it is copied in one go.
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
  void number(std::string_view before, double v) {
    text(before);
    if (finite(v)) p_ = formatJsonNumber(p_, v);
  }
  // The same for a value that recurs.
  void recurring(std::string_view before, double v) {
    text(before);
    if (finite(v)) p_ = recurring_.put(p_, v);
  }
  void integer(std::string_view before, uint32_t v) {
    text(before);
    p_ = std::to_chars(p_, p_ + kMaxUint32, v).ptr;
  }
  // The time without its closing quote, which starts the next piece.
  void time(std::string_view before, UtcTime t) {
    text(before);
    p_ = times_.nanos(p_, t);
  }

 private:
  bool finite(double v) {
    if (std::isfinite(v)) return true;
    if (!failed_) bad_ = v;
    failed_ = true;
    return false;
  }

  char* p_;
  TimeFormatter times_;
  NumberCache<formatJsonNumber> recurring_;
  double bad_ = 0;
  bool failed_ = false;
};

// The opening of a record up to its first value, and its closing.
constexpr std::string_view kFirstRecord = "\n    {\n      \"cts\": "sv;
constexpr std::string_view kNextRecord = ",\n    {\n      \"cts\": "sv;
constexpr std::string_view kTime = ",\n      \"time\": \""sv;
constexpr std::string_view kRecordEnd = "\n    }"sv;

template <class R>
void putAxes(JsonOut& o, std::string_view open, const R& r) {
  o.number(open, r.CTS);
  o.time(kTime, r.Time);
  o.recurring("\",\n      \"x\": "sv, r.X);
  o.recurring(",\n      \"y\": "sv, r.Y);
  o.recurring(",\n      \"z\": "sv, r.Z);
}

void putRecord(JsonOut& o, std::string_view open, const ACCLSample& r) {
  putAxes(o, open, r);
}
void putRecord(JsonOut& o, std::string_view open, const GYROSample& r) {
  putAxes(o, open, r);
}
void putRecord(JsonOut& o, std::string_view open, const GRAVSample& r) {
  putAxes(o, open, r);
}

// Positions and times are new in nearly every record; the other values recur.
void putRecord(JsonOut& o, std::string_view open, const GPS5Sample& r) {
  o.number(open, r.CTS);
  o.time(kTime, r.Time);
  o.number("\",\n      \"latitude\": "sv, r.Latitude);
  o.number(",\n      \"longitude\": "sv, r.Longitude);
  o.recurring(",\n      \"altitude\": "sv, r.Altitude);
  o.recurring(",\n      \"speed_2d\": "sv, r.Speed2D);
  o.recurring(",\n      \"speed_3d\": "sv, r.Speed3D);
  o.integer(",\n      \"fix\": "sv, r.Fix);
  o.recurring(",\n      \"hdop\": "sv, r.HDOP);
}

void putRecord(JsonOut& o, std::string_view open, const GPS9Sample& r) {
  o.number(open, r.CTS);
  o.time(kTime, r.Time);
  o.number("\",\n      \"latitude\": "sv, r.Latitude);
  o.number(",\n      \"longitude\": "sv, r.Longitude);
  o.recurring(",\n      \"altitude\": "sv, r.Altitude);
  o.recurring(",\n      \"speed_2d\": "sv, r.Speed2D);
  o.recurring(",\n      \"speed_3d\": "sv, r.Speed3D);
  o.recurring(",\n      \"days\": "sv, r.Days);
  o.number(",\n      \"seconds\": "sv, r.Seconds);
  o.recurring(",\n      \"dop\": "sv, r.DOP);
  o.recurring(",\n      \"fix\": "sv, r.Fix);
}

// One member of the top object; false at the first NaN or infinity.
template <class R>
bool putList(JsonOut& o, bool& firstList, std::string_view name, const RecordList<R>& list) {
  if (list.empty()) return true;
  o.text(firstList ? "{\n  \""sv : ",\n  \""sv);
  firstList = false;
  o.text(name);
  o.text("\": ["sv);
  // The first record apart, so that every piece has a size known at compile time.
  putRecord(o, kFirstRecord, list.front());
  if (o.failed()) return false;
  o.text(kRecordEnd);
  for (size_t i = 1; i < list.size(); ++i) {
    putRecord(o, kNextRecord, list[i]);
    if (o.failed()) return false;
    o.text(kRecordEnd);
  }
  o.text("\n  ]"sv);
  return true;
}

const char* nonFiniteName(double v) {
  return std::isnan(v) ? "NaN" : v > 0 ? "+Inf" : "-Inf";
}

// A whole file's text in a block of its own; the block's tail past `size` is unused.
struct Text {
  std::unique_ptr<LargeBuffer> block;
  size_t size = 0;
  std::string_view view() const { return {block->data(), size}; }
};

Result<Text> buildJson(const Telemetry& t) {
  size_t bound = 2 + 5 * kListText + (t.Accl.size() + t.Gyro.size() + t.Grav.size()) * kAxisBound +
                 t.Gps5.size() * kGps5Bound + t.Gps9.size() * kGps9Bound;
  // Left uninitialised: the pages of the unused tail of the bound are never touched.
  Text out{std::make_unique<LargeBuffer>(bound), 0};
  JsonOut o(out.block->data());
  bool first = true;
  bool ok = putList(o, first, "ACCL", t.Accl) && putList(o, first, "GYRO", t.Gyro) &&
            putList(o, first, "GPS5", t.Gps5) && putList(o, first, "GPS9", t.Gps9) &&
            putList(o, first, "GRAV", t.Grav);
  if (!ok) {
    return {Text{}, Error::make(std::string("json: unsupported value: ") + nonFiniteName(o.bad()))};
  }
  o.text(first ? "{}"sv : "\n}"sv);
  out.size = size_t(o.end() - out.block->data());
  return {std::move(out), Error()};
}

// ---- GPX ----

constexpr std::string_view kGpxHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<gpx version=\"1.1\" creator=\"Trackwright\" xmlns=\"http://www.topografix.com/GPX/1/1\">\n"
    "  <trk>\n    <name>GoPro Track</name>\n    <trkseg>\n"sv;
constexpr std::string_view kGpxFooter = "    </trkseg>\n  </trk>\n</gpx>\n"sv;
// Room for one point at most: tag text plus eight numbers and a time, each within
// kMaxNumberChars. A typical point is under kTypicalPoint; only extreme values grow the buffer.
constexpr size_t kMaxPoint = 256 + 8 * kMaxNumberChars;
constexpr size_t kTypicalPoint = 256;

// The values of one point, whichever record kind it came from.
struct Point {
  double cts, lat, lon, ele;
  uint64_t fix;
  double dop, speed2d, speed3d;
  UtcTime own;  // the record's own GPS time (GPS9), or the zero time
};

// How points are timed. With a base time, from the start of the payload that supplied it
// (`baseCts` on the track); without one, by each point's own GPS time, if it has one.
struct PointClock {
  std::optional<UtcTime> base;
  double baseCts = 0;

  std::optional<UtcTime> at(const Point& v) const {
    if (base) return base->plusNanos(millisToNanos(v.cts - baseCts));
    if (!v.own.isZero()) return v.own;
    return std::nullopt;
  }
};

char* put(char* p, std::string_view s) {
  std::memcpy(p, s.data(), s.size());
  return p + s.size();
}

char* fixed2(char* out, double v) {
  return formatFixed(out, v, 2);
}
char* fixed3(char* out, double v) {
  return formatFixed(out, v, 3);
}

// The number and time forms of the points of one document. Elevations, dilutions and speeds
// recur from point to point, so a whole track keeps their text; a single point does not.
class PointForms {
 public:
  explicit PointForms(bool cached) : cached_(cached) {}
  char* elevation(char* p, double v) {
    return cached_ ? elevations_.put(p, v) : formatShortestPlain(p, v);
  }
  char* dilution(char* p, double v) { return cached_ ? dilutions_.put(p, v) : fixed2(p, v); }
  char* speed(char* p, double v) { return cached_ ? speeds_.put(p, v) : fixed3(p, v); }
  TimeFormatter times;

 private:
  bool cached_;
  NumberCache<formatShortestPlain> elevations_;
  NumberCache<fixed2> dilutions_;
  NumberCache<fixed3> speeds_;
};

// One point's element at `p`, which needs kMaxPoint bytes of room; returns its end.
char* putPoint(char* p, const PointClock& clock, const Point& v, PointForms& f) {
  p = put(p, "      <trkpt lat=\""sv);
  p = formatShortestPlain(p, v.lat);
  p = put(p, "\" lon=\""sv);
  p = formatShortestPlain(p, v.lon);
  p = put(p, "\">\n        <ele>"sv);
  p = f.elevation(p, v.ele);
  p = put(p, "</ele>\n"sv);
  if (const std::optional<UtcTime> when = clock.at(v)) {
    p = put(p, "        <time>"sv);
    p = f.times.millis(p, *when);
    p = put(p, "</time>\n"sv);
  }
  p = put(p, "        <fix>"sv);
  p = std::to_chars(p, p + 20, v.fix).ptr;
  p = put(p, "</fix>\n        <hdop>"sv);
  p = f.dilution(p, v.dop);
  p = put(p, "</hdop>\n        <cmt>2dSpeed: "sv);
  p = f.speed(p, v.speed2d);
  p = put(p, "; 3dSpeed: "sv);
  p = f.speed(p, v.speed3d);
  return put(p, "</cmt>\n      </trkpt>\n"sv);
}

void appendPoint(std::string& buf, const PointClock& clock, const Point& v) {
  char line[kMaxPoint];
  PointForms forms(false);
  buf.append(line, putPoint(line, clock, v, forms));
}

Point pointOf(const GPS5Sample& s) {
  return {s.CTS, s.Latitude, s.Longitude, s.Altitude, s.Fix, s.HDOP, s.Speed2D, s.Speed3D, {}};
}

Point pointOf(const GPS9Sample& s) {
  // A fix without an unsigned 64-bit value (negative, NaN, 2^64 or more) is written 0,
  // which reads as "no fix" rather than as some arbitrary large number.
  uint64_t fix = s.Fix >= 0 && s.Fix < 0x1p64 ? uint64_t(s.Fix) : 0;
  return {s.CTS, s.Latitude, s.Longitude, s.Altitude, fix, s.DOP, s.Speed2D, s.Speed3D, s.Time};
}

template <class R>
Text buildGpx(const PointClock& clock, const RecordList<R>& points) {
  const size_t frame = kGpxHeader.size() + kGpxFooter.size();
  Text out{std::make_unique<LargeBuffer>(frame + points.size() * kTypicalPoint + kMaxPoint), 0};
  char* p = put(out.block->data(), kGpxHeader);
  PointForms forms(true);
  for (const R& r : points) {
    size_t used = size_t(p - out.block->data());
    if (out.block->capacity() - used < kMaxPoint + kGpxFooter.size()) {
      out.block->grow(2 * out.block->capacity(), used);
      p = out.block->data() + used;
    }
    p = putPoint(p, clock, pointOf(r), forms);
  }
  p = put(p, kGpxFooter);
  out.size = size_t(p - out.block->data());
  return out;
}

Text buildGpx(const Telemetry& t) {
  const PointClock clock{t.GpsBaseTime, t.GpsBaseCTS};
  return t.Gps5.empty() ? buildGpx(clock, t.Gps9) : buildGpx(clock, t.Gps5);
}

}  // namespace

Result<std::string> buildJsonText(const Telemetry& t) {
  Result<Text> r = buildJson(t);
  if (r.err) return {std::string(), r.err};
  return {std::string(r.value.view()), Error()};
}

Error writeJsonFile(const std::string& path, const Telemetry& t) {
  Result<Text> r = buildJson(t);
  if (r.err) return r.err;
  if (Error e = writeWholeFile(path, r.value.view())) return e;
  writeStdout("成功！已将完整的 GPMF 数据保存到: " + path + "\n");
  return Error();
}

std::string buildGpxText(const Telemetry& t) {
  return std::string(buildGpx(t).view());
}

void writeTrkpt5(std::string& buf, const std::optional<UtcTime>& baseTime, double baseCts,
                 const GPS5Sample& p) {
  appendPoint(buf, PointClock{baseTime, baseCts}, pointOf(p));
}

void writeTrkpt9(std::string& buf, const std::optional<UtcTime>& baseTime, double baseCts,
                 const GPS9Sample& p) {
  appendPoint(buf, PointClock{baseTime, baseCts}, pointOf(p));
}

Error writeGpxFile(const std::string& path, const Telemetry& t) {
  if (t.Gps5.empty() && t.Gps9.empty()) {
    writeStdout("注意: 视频中未找到 GPS5 或 GPS9 数据，无法生成 GPX 文件。\n");
    return Error();
  }
  if (Error e = writeWholeFile(path, buildGpx(t).view())) return e;
  writeStdout("成功！已将 GPS 轨迹数据保存到: " + path + "\n");
  return Error();
}

}  // namespace tw
