#include "writer.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/console.hpp"
#include "platform/large_memory.hpp"
#include "platform/number_format.hpp"
#include "platform/part_writer.hpp"

namespace tw {
namespace {

using namespace std::string_view_literals;

// Text of one part of a file at most (its records or points), and room around it for the
// frame of the file and the whole-slot copies below.
constexpr size_t kPartText = size_t(4) << 20;
constexpr size_t kFrameRoom = 1024;
constexpr size_t kPartRoom = kPartText + kFrameRoom;
// Below this much text, the caches of recurring values cost more to set up than they save.
constexpr size_t kCachedText = size_t(1) << 20;

// Room for each part of a text of at most `textBound` bytes.
size_t partRoom(size_t textBound) {
  return std::min(kPartRoom, textBound + kFrameRoom);
}

char* put(char* p, std::string_view s) {
  std::memcpy(p, s.data(), s.size());
  return p + s.size();
}

// Fixed text of at most kRoom bytes. It is copied whole and then counted by its size, so the
// copy has a size known at compile time; the bytes past the size are overwritten later.
struct Piece {
  static constexpr size_t kRoom = 32;
  char text[kRoom] = {};
  size_t size = 0;

  constexpr Piece() = default;
  template <class... Parts>
  consteval Piece(Parts... parts) {
    for (std::string_view s : {std::string_view(parts)...}) {
      for (char c : s) text[size++] = c;
    }
  }
};

// The whole-piece copy reaches past the text's end by up to its size: the frame room takes it.
static_assert(Piece::kRoom <= kFrameRoom);

char* put(char* p, const Piece& piece) {
  std::memcpy(p, piece.text, Piece::kRoom);
  return p + piece.size;
}

// The text of doubles that recur. Sensor values are 16-bit raw numbers over one scale (and GPS
// altitudes and speeds change in small steps), so a track repeats a few thousand distinct values
// millions of times; a direct-mapped table of their text saves the digit search for all but the
// first of each. `Format` writes one finite value.
template <char* (*Format)(char*, double)>
class NumberCache {
 public:
  // Room that put() needs at `out`, whatever the value.
  static constexpr size_t kRoom = 24;

  // A large block: a quarter megabyte in small pages would cost a fault per page.
  NumberCache() : slots_(static_cast<Slot*>(allocateLarge(kSlots * sizeof(Slot)))) {
    for (size_t i = 0; i < kSlots; ++i) slots_[i].bits = kEmpty;
  }
  NumberCache(const NumberCache&) = delete;
  NumberCache& operator=(const NumberCache&) = delete;
  ~NumberCache() { freeLarge(slots_, kSlots * sizeof(Slot)); }

  char* put(char* out, double v) {
    if (!std::isfinite(v)) return Format(out, v);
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
  // The whole-slot copy reaches past the text's end by up to kRoom: the frame room takes it.
  static_assert(kRoom <= kFrameRoom);
  Slot* slots_;
};

// The time stamp copy of TimeFormatter reaches past the text's end too.
static_assert(TimeFormatter::kCopyRoom <= kFrameRoom);

// ---- JSON ----

// How a member's value is written.
enum class Form {
  Number,     // the JSON number form
  Recurring,  // the same, for values that recur (their text is kept)
  Count,      // an unsigned integer
  Time,       // a time string
};

// One member of a record: its key, where its value is, and how it is written.
template <class R, class M>
struct Field {
  std::string_view key;
  M R::*member;
  Form form;
};

template <class R>
consteval auto axisFields() {
  return std::tuple{Field<R, double>{"cts", &R::CTS, Form::Number},
                    Field<R, UtcTime>{"time", &R::Time, Form::Time},
                    Field<R, double>{"x", &R::X, Form::Recurring},
                    Field<R, double>{"y", &R::Y, Form::Recurring},
                    Field<R, double>{"z", &R::Z, Form::Recurring}};
}

// The members of each record kind, in file order: the one table that the text, its size
// bound and the check for values JSON cannot hold all work from. Times, positions and GPS
// seconds are new in nearly every record; sensor values, altitudes, speeds and dilutions recur.
template <class R>
struct Fields;
template <>
struct Fields<ACCLSample> {
  static constexpr auto list = axisFields<ACCLSample>();
};
template <>
struct Fields<GYROSample> {
  static constexpr auto list = axisFields<GYROSample>();
};
template <>
struct Fields<GRAVSample> {
  static constexpr auto list = axisFields<GRAVSample>();
};
// The members that both GPS record kinds begin with.
template <class R>
consteval auto gpsFields() {
  return std::tuple{Field<R, double>{"cts", &R::CTS, Form::Number},
                    Field<R, UtcTime>{"time", &R::Time, Form::Time},
                    Field<R, double>{"latitude", &R::Latitude, Form::Number},
                    Field<R, double>{"longitude", &R::Longitude, Form::Number},
                    Field<R, double>{"altitude", &R::Altitude, Form::Recurring},
                    Field<R, double>{"speed_2d", &R::Speed2D, Form::Recurring},
                    Field<R, double>{"speed_3d", &R::Speed3D, Form::Recurring}};
}
template <>
struct Fields<GPS5Sample> {
  using R = GPS5Sample;
  static constexpr auto list = std::tuple_cat(
      gpsFields<R>(), std::tuple{Field<R, uint32_t>{"fix", &R::Fix, Form::Count},
                                 Field<R, double>{"hdop", &R::HDOP, Form::Recurring}});
};
template <>
struct Fields<GPS9Sample> {
  using R = GPS9Sample;
  static constexpr auto list = std::tuple_cat(
      gpsFields<R>(), std::tuple{Field<R, double>{"days", &R::Days, Form::Recurring},
                                 Field<R, double>{"seconds", &R::Seconds, Form::Number},
                                 Field<R, double>{"dop", &R::DOP, Form::Recurring},
                                 Field<R, double>{"fix", &R::Fix, Form::Recurring}});
};

// One member of the top object: its key and its list.
template <class R>
struct List {
  std::string_view name;
  RecordList<R> Telemetry::*member;
};
// The members of the top object, in file order.
constexpr auto kLists = std::tuple{
    List<ACCLSample>{"ACCL", &Telemetry::Accl}, List<GYROSample>{"GYRO", &Telemetry::Gyro},
    List<GPS5Sample>{"GPS5", &Telemetry::Gps5}, List<GPS9Sample>{"GPS9", &Telemetry::Gps9},
    List<GRAVSample>{"GRAV", &Telemetry::Grav}};
constexpr size_t kListCount = std::tuple_size_v<decltype(kLists)>;
static_assert(kListCount == kKinds && std::get<size_t(Kind::Gps9)>(kLists).name == "GPS9" &&
              std::get<size_t(Kind::Grav)>(kLists).name == "GRAV");

// Calls fn(list description, records) for list `index` of the table.
template <class Fn>
void withList(const Telemetry& t, size_t index, Fn&& fn) {
  size_t i = 0;
  std::apply([&](const auto&... l) { ((i++ == index ? fn(l, t.*(l.member)) : void()), ...); },
             kLists);
}

// Longest text of a value of each form: "-0.0000012345678901234567" and
// "-1.2345678901234567e-308"; ten digits; a quoted time.
constexpr size_t kMaxJsonNumber = 25;
consteval size_t valueBound(Form f) {
  return f == Form::Count ? 10 : f == Form::Time ? size_t(kMaxTimeChars) : kMaxJsonNumber;
}

constexpr Piece kFirstOpen{"\n    {"};
constexpr Piece kNextOpen{",\n    {"};

// The fixed text of a record kind: before each value, and after the last one.
template <class R>
struct RecordText {
  static constexpr size_t kCount = std::tuple_size_v<decltype(Fields<R>::list)>;
  std::array<Piece, kCount> before{};
  Piece after;
  size_t bound = 0;  // bytes of one record at most, its opening included
};

// The text before member K and those after it; `quoted`: a time string is still to be closed.
template <class R, size_t K = 0>
consteval void addMembers(RecordText<R>& t, bool quoted) {
  if constexpr (K < RecordText<R>::kCount) {
    constexpr auto f = std::get<K>(Fields<R>::list);
    constexpr bool time = f.form == Form::Time;
    t.before[K] =
        Piece{quoted ? "\"" : "", K == 0 ? "" : ",", "\n      \"", f.key, "\": ", time ? "\"" : ""};
    t.bound += t.before[K].size + valueBound(f.form);
    addMembers<R, K + 1>(t, time);
  } else {
    t.after = Piece{quoted ? "\"" : "", "\n    }"};
    t.bound += kNextOpen.size + t.after.size;
  }
}

template <class R>
consteval RecordText<R> recordText() {
  RecordText<R> t;
  addMembers<R>(t, false);
  return t;
}

template <class R>
constexpr RecordText<R> kRecordText = recordText<R>();

// Records of kind R in one part of the file.
template <class R>
constexpr size_t kRecordsPerPart = kPartText / kRecordText<R>.bound;

const double* nonFinite(const double& v) {
  return std::isfinite(v) ? nullptr : &v;
}
const double* nonFinite(const UtcTime&) {
  return nullptr;
}
const double* nonFinite(const uint32_t&) {
  return nullptr;
}

// The first value of `records` that JSON cannot hold (NaN or an infinity), in record and member
// order.
template <class R>
const double* firstNonFiniteOf(const RecordList<R>& records) {
  const double* bad = nullptr;
  for (const R& r : records) {
    std::apply([&](const auto&... f) { ((bad = bad ? bad : nonFinite(r.*(f.member))), ...); },
               Fields<R>::list);
    if (bad) return bad;
  }
  return nullptr;
}

// The same, in file order.
const double* firstNonFinite(const Telemetry& t) {
  const double* bad = nullptr;
  for (size_t i = 0; i < kListCount && !bad; ++i) {
    withList(t, i, [&](const auto&, const auto& records) { bad = firstNonFiniteOf(records); });
  }
  return bad;
}

const char* nonFiniteName(double v) {
  return std::isnan(v) ? "NaN" : v > 0 ? "+Inf" : "-Inf";
}

// The parts of the JSON text: runs of the records of one list.
struct JsonPart {
  size_t list;
  size_t begin, end;
};

struct JsonPlan {
  const Telemetry& t;
  std::vector<JsonPart> parts;  // none when every list is empty
  size_t firstList = kListCount, lastList = kListCount;
  size_t textBound = 2;

  explicit JsonPlan(const Telemetry& telemetry) : t(telemetry) {
    for (size_t i = 0; i < kListCount; ++i) {
      withList(t, i, [&](const auto&, const auto& records) {
        using R = typename std::decay_t<decltype(records)>::value_type;
        if (records.empty()) return;
        if (firstList == kListCount) firstList = i;
        lastList = i;
        for (size_t b = 0; b < records.size(); b += kRecordsPerPart<R>) {
          parts.push_back({i, b, std::min(records.size(), b + kRecordsPerPart<R>)});
        }
        textBound += 16 + records.size() * kRecordText<R>.bound;
      });
    }
  }
  PartPlan plan() const {
    return {std::max<size_t>(parts.size(), 1), partRoom(textBound), textBound};
  }
};

class JsonFormatter final : public PartFormatter {
 public:
  explicit JsonFormatter(const JsonPlan& plan)
      : plan_(plan),
        recurring_(plan.textBound >= kCachedText ? std::make_unique<NumberCache<formatJsonNumber>>()
                                                 : nullptr) {}

  char* format(size_t k, char* out) override {
    if (plan_.parts.empty()) return put(out, "{}"sv);
    const JsonPart& part = plan_.parts[k];
    char* p = out;
    withList(plan_.t, part.list, [&](const auto& list, const auto& records) {
      if (part.begin == 0) {
        p = put(p, part.list == plan_.firstList ? "{\n  \""sv : ",\n  \""sv);
        p = put(p, list.name);
        p = put(p, "\": ["sv);
      }
      for (size_t i = part.begin; i < part.end; ++i) p = record(p, records[i], i == 0);
      if (part.end == records.size()) {
        p = put(p, part.list == plan_.lastList ? "\n  ]\n}"sv : "\n  ]"sv);
      }
    });
    return p;
  }

 private:
  char* value(char* p, double v, Form form) {
    return form == Form::Recurring && recurring_ ? recurring_->put(p, v) : formatJsonNumber(p, v);
  }
  char* value(char* p, UtcTime t, Form) { return times_.nanos(p, t); }
  char* value(char* p, uint32_t v, Form) { return std::to_chars(p, p + 10, v).ptr; }

  template <class R>
  char* record(char* p, const R& r, bool first) {
    p = put(p, first ? kFirstOpen : kNextOpen);
    size_t k = 0;
    std::apply(
        [&](const auto&... f) {
          ((p = put(p, kRecordText<R>.before[k++]), p = value(p, r.*(f.member), f.form)), ...);
        },
        Fields<R>::list);
    return put(p, kRecordText<R>.after);
  }

  const JsonPlan& plan_;
  TimeFormatter times_;
  std::unique_ptr<NumberCache<formatJsonNumber>> recurring_;
};

Error unsupported(const double* bad) {
  return Error::make(std::string("json: unsupported value: ") + nonFiniteName(*bad));
}

// Every part formatted in turn into one string (for tests, fuzzing and single points).
std::string wholeText(const PartPlan& plan, PartFormatter& f) {
  std::string out;
  auto buffer = std::make_unique<LargeBuffer>(plan.partBound);
  for (size_t k = 0; k < plan.parts; ++k) {
    out.append(buffer->data(), formatPart(f, k, buffer->data(), plan.partBound));
  }
  return out;
}

// ---- GPX ----

constexpr std::string_view kGpxHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<gpx version=\"1.1\" creator=\"Trackwright\" xmlns=\"http://www.topografix.com/GPX/1/1\">\n"
    "  <trk>\n    <name>GoPro Track</name>\n    <trkseg>\n"sv;
constexpr std::string_view kGpxFooter = "    </trkseg>\n  </trk>\n</gpx>\n"sv;
// Room for one point at most: tag text plus eight numbers and a time, each within
// kMaxNumberChars.
constexpr size_t kMaxPoint = 256 + 8 * kMaxNumberChars;
constexpr size_t kPointsPerPart = kPartText / kMaxPoint;

// The values of one point, whichever record kind it came from.
struct Point {
  double lat, lon, ele;
  uint64_t fix;
  double dop, speed2d, speed3d;
  UtcTime time;  // the record's time; the zero time when it has none
};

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
  explicit PointForms(bool cached) : caches_(cached ? std::make_unique<Caches>() : nullptr) {}
  char* elevation(char* p, double v) {
    return caches_ ? caches_->elevations.put(p, v) : formatShortestPlain(p, v);
  }
  char* dilution(char* p, double v) {
    return caches_ ? caches_->dilutions.put(p, v) : fixed2(p, v);
  }
  char* speed(char* p, double v) { return caches_ ? caches_->speeds.put(p, v) : fixed3(p, v); }
  TimeFormatter times;

 private:
  struct Caches {
    NumberCache<formatShortestPlain> elevations;
    NumberCache<fixed2> dilutions;
    NumberCache<fixed3> speeds;
  };
  std::unique_ptr<Caches> caches_;
};

// One point's element at `p`, which needs kMaxPoint bytes of room; returns its end.
char* putPoint(char* p, const Point& v, PointForms& f) {
  p = put(p, "      <trkpt lat=\""sv);
  p = formatShortestPlain(p, v.lat);
  p = put(p, "\" lon=\""sv);
  p = formatShortestPlain(p, v.lon);
  p = put(p, "\">\n        <ele>"sv);
  p = f.elevation(p, v.ele);
  p = put(p, "</ele>\n"sv);
  if (!v.time.isZero()) {
    p = put(p, "        <time>"sv);
    p = f.times.millis(p, v.time);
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

void appendPoint(std::string& buf, const Point& v) {
  char line[kMaxPoint];
  PointForms forms(false);
  buf.append(line, putPoint(line, v, forms));
}

Point pointOf(const GPS5Sample& s) {
  return {s.Latitude, s.Longitude, s.Altitude, s.Fix, s.HDOP, s.Speed2D, s.Speed3D, s.Time};
}

Point pointOf(const GPS9Sample& s) {
  // A fix without an unsigned 64-bit value (negative, NaN, 2^64 or more) is written 0,
  // which reads as "no fix" rather than as some arbitrary large number.
  uint64_t fix = s.Fix >= 0 && s.Fix < 0x1p64 ? uint64_t(s.Fix) : 0;
  return {s.Latitude, s.Longitude, s.Altitude, fix, s.DOP, s.Speed2D, s.Speed3D, s.Time};
}

// Only a record with a 2D or 3D fix is a place: without one a receiver reports its default
// position or drifts, a track that never happened. (NaN is no fix.)
bool hasFix(const GPS5Sample& s) {
  return s.Fix >= 2;
}
bool hasFix(const GPS9Sample& s) {
  return s.Fix >= 2;
}

template <class R>
size_t pointCount(const RecordList<R>& records) {
  size_t n = 0;
  for (const R& r : records) n += hasFix(r);
  return n;
}

// The parts of the GPX document: runs of points, the header before the first and the footer
// after the last.
template <class R>
class GpxFormatter final : public PartFormatter {
 public:
  explicit GpxFormatter(const RecordList<R>& records)
      : records_(records), forms_(plan(records).textBound >= kCachedText) {}

  // Parts are runs of records; those without a fix give no point.
  static PartPlan plan(const RecordList<R>& records) {
    const size_t parts =
        std::max<size_t>(1, (records.size() + kPointsPerPart - 1) / kPointsPerPart);
    const size_t text = kGpxHeader.size() + kGpxFooter.size() + pointCount(records) * kMaxPoint;
    return {parts, partRoom(text), text};
  }

  char* format(size_t k, char* out) override {
    char* p = out;
    if (k == 0) p = put(p, kGpxHeader);
    const size_t begin = k * kPointsPerPart;
    const size_t end = std::min(records_.size(), begin + kPointsPerPart);
    for (size_t i = begin; i < end; ++i) {
      if (hasFix(records_[i])) p = putPoint(p, pointOf(records_[i]), forms_);
    }
    if (end == records_.size()) p = put(p, kGpxFooter);
    return p;
  }

 private:
  const RecordList<R>& records_;
  PointForms forms_;
};

// Calls fn(points) with the list the GPX track is made of: GPS5 when there is any, else GPS9.
template <class Fn>
auto withTrackPoints(const Telemetry& t, Fn&& fn) {
  return t.Gps5.empty() ? fn(t.Gps9) : fn(t.Gps5);
}

}  // namespace

std::optional<std::string_view> firstNonFiniteName(const Telemetry& t, Kind kind) {
  const double* bad = nullptr;
  withList(t, size_t(kind),
           [&](const auto&, const auto& records) { bad = firstNonFiniteOf(records); });
  if (!bad) return std::nullopt;
  return nonFiniteName(*bad);
}

Result<std::string> buildJsonText(const Telemetry& t) {
  if (const double* bad = firstNonFinite(t)) return unsupported(bad);
  const JsonPlan plan(t);
  JsonFormatter f(plan);
  return wholeText(plan.plan(), f);
}

Error writeJsonFile(const std::string& path, const Telemetry& t) {
  // Checked before the file is opened: a value JSON cannot hold leaves any file untouched.
  if (const double* bad = firstNonFinite(t)) return unsupported(bad);
  const JsonPlan plan(t);
  if (Error e =
          writeParts(path, plan.plan(), [&] { return std::make_unique<JsonFormatter>(plan); })) {
    return e;
  }
  writeStdout("成功！已将完整的 GPMF 数据保存到: " + path + "\n");
  return Error();
}

std::string buildGpxText(const Telemetry& t) {
  return withTrackPoints(t, [&](const auto& records) {
    using R = typename std::decay_t<decltype(records)>::value_type;
    GpxFormatter<R> f(records);
    return wholeText(GpxFormatter<R>::plan(records), f);
  });
}

void writeTrkpt5(std::string& buf, const GPS5Sample& p) {
  appendPoint(buf, pointOf(p));
}

void writeTrkpt9(std::string& buf, const GPS9Sample& p) {
  appendPoint(buf, pointOf(p));
}

Error writeGpxFile(const std::string& path, const Telemetry& t) {
  if (t.Gps5.empty() && t.Gps9.empty()) {
    writeStdout("注意: 视频中未找到 GPS5 或 GPS9 数据，无法生成 GPX 文件。\n");
    return Error();
  }
  return withTrackPoints(t, [&](const auto& records) {
    using R = typename std::decay_t<decltype(records)>::value_type;
    const size_t points = pointCount(records);
    if (points == 0) {
      // A track of the receiver's guesses would mislead; an older GPX file stays as it was.
      writeStdout("注意: 视频中的 GPS 数据都没有定位（相机未收到卫星信号），无法生成 GPX 文件。\n");
      return Error();
    }
    if (Error e = writeParts(path, GpxFormatter<R>::plan(records),
                             [&] { return std::make_unique<GpxFormatter<R>>(records); })) {
      return e;
    }
    writeStdout("成功！已将 GPS 轨迹数据保存到: " + path + "\n");
    if (points < records.size()) {
      writeStdout("注意: GPX 文件未包含 " + std::to_string(records.size() - points) +
                  " 个未定位的 GPS 点（fix 小于 2），这些点仍保存在 JSON 文件中。\n");
    }
    return Error();
  });
}

}  // namespace tw
