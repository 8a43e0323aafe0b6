#include "output/gpx_writer.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "gpmf/stream_kinds.hpp"
#include "output/part_writer.hpp"
#include "output/text.hpp"
#include "platform/console.hpp"
#include "platform/number_format.hpp"

namespace tw {
namespace {

using namespace std::string_view_literals;
using namespace text;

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
    // A track has few points (a GPS fix is a twentieth of the records): small tables do.
    NumberCache<formatShortestPlain, 10> elevations;
    NumberCache<fixed2, 10> dilutions;
    NumberCache<fixed3, 10> speeds;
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

Point pointOf(const GPS5Sample& s) {
  return {s.Latitude, s.Longitude, s.Altitude, s.Fix, s.HDOP, s.Speed2D, s.Speed3D, s.Time};
}

Point pointOf(const GPS9Sample& s) {
  // A fix without an unsigned 64-bit value (2^64 or more) is written 0, which reads as "no
  // fix" rather than as some arbitrary large number.
  uint64_t fix = s.Fix >= 0 && s.Fix < 0x1p64 ? uint64_t(s.Fix) : 0;
  return {s.Latitude, s.Longitude, s.Altitude, fix, s.DOP, s.Speed2D, s.Speed3D, s.Time};
}

// Row I of the stream-kind table, when it is a GPS kind (one whose records can be places).
template <size_t I>
constexpr auto kTrackKind = std::get<I>(kStreamKinds);

// The parts of the GPX document: runs of the records of the track's kind, the header before
// the first and the footer after the last. Records without a fix give no point.
template <size_t I>
class GpxFormatter final : public PartFormatter {
 public:
  using R = RecordOf<I>;

  explicit GpxFormatter(const RecordSource& source)
      : source_(source), records_(source.count(I)), forms_(plan(source).textBound >= kCachedText) {}

  static PartPlan plan(const RecordSource& source) {
    const size_t records = source.count(I);
    const size_t parts = std::max<size_t>(1, (records + kPointsPerPart - 1) / kPointsPerPart);
    const size_t text = kGpxHeader.size() + kGpxFooter.size() + source.withFix(I) * kMaxPoint;
    return {parts, partText(text), text};
  }

  char* format(size_t k, char* out) override {
    char* p = out;
    if (k == 0) p = put(p, kGpxHeader);
    const size_t begin = k * kPointsPerPart;
    const size_t end = std::min(records_, begin + kPointsPerPart);
    Points points(p, forms_);
    source_.runs(begin, end, &points);
    p = points.end();
    if (end == records_) p = put(p, kGpxFooter);
    return p;
  }

 private:
  // The points of a part's records as the source hands them over: those with a fix.
  class Points final : public RecordReader<I> {
   public:
    Points(char* p, PointForms& forms) : p_(p), forms_(forms) {}
    void records(std::span<const R> run) override {
      char* p = p_;  // kept out of memory that the text's bytes could alias
      for (const R& r : run) {
        if (kTrackKind<I>.hasFix(r)) p = putPoint(p, pointOf(r), forms_);
      }
      p_ = p;
    }
    char* end() const { return p_; }

   private:
    char* p_;
    PointForms& forms_;
  };

  const RecordSource& source_;
  size_t records_;
  PointForms forms_;
};

// Calls fn(index) for the kind whose records make the track: the first GPS kind of the table
// (one with a fix rule) that has records. False when there is none.
template <class Fn>
bool withTrack(const RecordSource& source, Fn&& fn) {
  bool found = false;
  forEachKind([&](const auto&, auto index) {
    if constexpr (decltype(kTrackKind<index>)::kGps) {
      if (!found && source.count(index) > 0) {
        found = true;
        fn(index);
      }
    }
  });
  return found;
}

// The GPX document of the track's kind I as parts.
template <size_t I>
class GpxText final : public PartedText {
 public:
  explicit GpxText(const RecordSource& records) : records_(records) {}
  PartPlan plan() const override { return GpxFormatter<I>::plan(records_); }
  std::unique_ptr<PartFormatter> formatter() const override {
    return std::make_unique<GpxFormatter<I>>(records_);
  }

 private:
  const RecordSource& records_;
};

}  // namespace

std::unique_ptr<PartedText> gpxText(const RecordSource& records) {
  std::unique_ptr<PartedText> text;
  (void)withTrack(records, [&](auto index) { text = std::make_unique<GpxText<index>>(records); });
  return text;
}

Error writeGpxFile(const std::string& path, const RecordSource& records) {
  Error err;
  const bool found = withTrack(records, [&](auto index) {
    const size_t count = records.count(index);
    const size_t points = records.withFix(index);
    if (points == 0) {
      // A track of the receiver's guesses would mislead; an older GPX file stays as it was.
      writeStdout("注意: 视频中的 GPS 数据都没有定位（相机未收到卫星信号），无法生成 GPX 文件。\n");
      return;
    }
    err = writeParts(path, *gpxText(records));
    if (err) return;
    writeStdout("成功！已将 GPS 轨迹数据保存到: " + path + "\n");
    if (points < count) {
      writeStdout("注意: GPX 文件未包含 " + std::to_string(count - points) +
                  " 个未定位的 GPS 点（fix 小于 2），这些点仍保存在 JSON 文件中。\n");
    }
  });
  if (!found) writeStdout("注意: 视频中未找到 GPS5 或 GPS9 数据，无法生成 GPX 文件。\n");
  return err;
}

}  // namespace tw
