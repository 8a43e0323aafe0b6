/*
 * Makes synthetic GPMF telemetry, one "DEVC" payload per second, together with a summary of what
 * was written. Small helpers turn values into units, klv adds header and padding, and container
 * wraps finished units in an outer one. The state of sensors, vehicle and GPS clock lives across
 * the seconds, so payloads continue each other. Random numbers are drawn in a fixed order, and an
 * added, removed or moved draw changes the data that follow. The functions at the end take raw
 * payloads apart again and can rebuild them without chosen streams.
 */
#include "clipgen/gpmf_builder.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>

#include "gpmf/unit_cursor.hpp"

namespace clipgen {

// Gives the header alone; nothing checks that a value of the announced length follows.
Bytes klvHeader(std::string_view key, uint8_t type, uint8_t structSize, uint16_t repeat) {
  Bytes b(tw::kUnitHeaderSize, 0);
  tw::writeUnitHeader(b.data(), key, type, structSize, repeat);
  return b;
}

// The header announces the length without padding: a 5-byte value takes 8 + 5 + 3 = 16 bytes, the
// last three being zeros from the initial fill. The caller must keep `structSize` times `repeat`
// equal to the value's size, as nothing here compares them.
Bytes klv(std::string_view key, uint8_t type, uint8_t structSize, uint16_t repeat,
          const Bytes& value) {
  Bytes b(tw::kUnitHeaderSize + value.size() + tw::unitPadding(value.size()), 0);
  tw::writeUnitHeader(b.data(), key, type, structSize, repeat);
  std::copy(value.begin(), value.end(), b.begin() + tw::kUnitHeaderSize);
  return b;
}

Bytes container(std::string_view key, const Bytes& body) {
  // The length is stored as element size times a 16-bit repeat, so the smallest size that divides
  // it and keeps the repeat in range is taken. A body of 100000 bytes is too long for size 1 and
  // becomes 2 x 50000; an empty one becomes 1 x 0.
  for (size_t size = 1; size <= 255; ++size) {
    if (body.size() % size == 0 && body.size() / size <= 65535) {
      return klv(key, 0, uint8_t(size), uint16_t(body.size() / size), body);
    }
  }
  std::abort();  // a fixture bug: no header can announce this length
}

Bytes container(std::string_view key, std::initializer_list<Bytes> children) {
  Bytes body;
  for (const Bytes& c : children) append(body, c);
  return container(key, body);
}

// One element per byte, without a terminator. The count is 16 bits wide, so the text must stay
// below 65536 bytes.
Bytes klvText(std::string_view key, std::string_view text) {
  return klv(key, 'c', 1, uint16_t(text.size()), Bytes(text.begin(), text.end()));
}

// The number of values must be a multiple of `perElement`, or the header would announce less than
// the value holds. 600 values in threes give an element size of 6 and a repeat of 200.
Bytes klvI16Elements(std::string_view key, const std::vector<int16_t>& values, int perElement) {
  Bytes v;
  v.reserve(values.size() * 2);
  for (int16_t x : values) putU16(v, uint16_t(x));
  return klv(key, 's', uint8_t(2 * perElement), uint16_t(values.size() / perElement), v);
}

Bytes klvI32Elements(std::string_view key, const std::vector<int32_t>& values, int perElement) {
  Bytes v;
  v.reserve(values.size() * 4);
  for (int32_t x : values) putU32(v, uint32_t(x));
  return klv(key, 'l', uint8_t(4 * perElement), uint16_t(values.size() / perElement), v);
}

// Each value is an element of its own here, unlike in klvI16Elements.
Bytes klvI16(std::string_view key, std::initializer_list<int16_t> values) {
  Bytes v;
  for (int16_t x : values) putU16(v, uint16_t(x));
  return klv(key, 's', 2, uint16_t(values.size()), v);
}

Bytes klvI32(std::string_view key, std::initializer_list<int32_t> values) {
  Bytes v;
  for (int32_t x : values) putU32(v, uint32_t(x));
  return klv(key, 'l', 4, uint16_t(values.size()), v);
}

Bytes klvU16(std::string_view key, uint16_t value) {
  Bytes v;
  putU16(v, value);
  return klv(key, 'S', 2, 1, v);
}

Bytes klvU32(std::string_view key, uint32_t value) {
  Bytes v;
  putU32(v, value);
  return klv(key, 'L', 4, 1, v);
}

namespace {

// splitmix64: the same numbers on every platform and library.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    // The state only counts up by a fixed step and the mixing shapes the output, so any seed
    // works, 0 included.
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform enough in [lo, hi] for test data.
  int32_t range(int32_t lo, int32_t hi) {
    // The width is computed in 64 bits, since `hi - lo` may not fit in 32. For -3 to 3 it is 7,
    // and the remainder 0 to 6 is added to -3.
    return lo + int32_t(next() % uint64_t(int64_t(hi) - lo + 1));
  }

 private:
  uint64_t state_;
};

// Values out of range stick to the limit instead of wrapping: 40000 becomes 32767, not a negative
// number.
int16_t clamp16(int64_t v) {
  return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

uint64_t isqrt(uint64_t v) {
  // Finds the root bit by bit, rounded down, in integers only. For 10 the first bit tried is 4,
  // which leaves 6 and r = 4; then 5 fits into 6 and r becomes 2 + 1 = 3. For 0 the bit runs out
  // at once and the result is 0.
  uint64_t r = 0, bit = uint64_t(1) << 62;
  while (bit > v) bit >>= 2;
  while (bit != 0) {
    if (v >= r + bit) {
      v -= r + bit;
      r = (r >> 1) + bit;
    } else {
      r >>= 1;
    }
    bit >>= 2;
  }
  return r;
}

// A triangle wave of the given period and amplitude, in integers.
int32_t triangle(uint64_t t, uint32_t period, int32_t amplitude) {
  // Starts at the negative amplitude and peaks half a period later. Period 400 and amplitude 100
  // give -100 at 0, 0 at 100, 100 at 200 and 0 at 300. An odd period can peak slightly higher: 397
  // with 300 reaches 301.
  const int64_t phase = int64_t(t % period);
  const int64_t half = period / 2;
  const int64_t up = phase < half ? phase : period - phase;
  return int32_t((4 * up - period) * amplitude / period);
}

// One camera sensor with slowly drifting axes: gravity or rest level plus damped noise.
struct ImuState {
  int32_t drift[3] = {0, 0, 0};
  void step(Rng& rng, int32_t noise, int32_t damping) {
    // A random walk pulled back towards zero, more strongly the further it has gone. Noise 40 with
    // damping 8 keeps it within 320, where the pull of 320 / 8 equals the largest push. A larger
    // damping means a weaker pull.
    for (int32_t& d : drift) d += rng.range(-noise, noise) - d / damping;
  }
};

// The vehicle: position in 1e-9 degrees, altitude in millimetres, velocity in mm/s.
struct Track {
  int64_t latNano, lonNano, altMm;
  int32_t vn = 0, ve = 0, vz = 0;
  int32_t tn = 8000, te = 3000;  // cruise velocity, turning slowly
  int32_t turn = 0;              // -1 left, 0 straight, 1 right

  void step(Rng& rng) {
    // A new course about once a minute; a full circle takes about ten minutes.
    if (rng.range(0, 999) == 0) turn = rng.range(-1, 1);
    // A turn by a small angle, 1/2048 radian. Both new components need the old pair, so they are
    // stored only afterwards.
    const int32_t n = tn - turn * te / 2048, e = te + turn * tn / 2048;
    tn = n;
    te = e;
    const int64_t cruise = int64_t(tn) * tn + int64_t(te) * te;
    // The approximate turn and its rounding do not keep the speed, so it is nudged back into the
    // band from 7 to 9 m/s.
    if (cruise > int64_t(9000) * 9000) {
      tn = tn * 255 / 256;
      te = te * 255 / 256;
    } else if (cruise < int64_t(7000) * 7000) {
      tn = tn * 257 / 256;
      te = te * 257 / 256;
    }
    // The real velocity closes 1/24 of its gap to the cruise velocity per step, with noise on top.
    vn += (tn - vn) / 24 + rng.range(-120, 120);
    ve += (te - ve) / 24 + rng.range(-120, 120);
    vz += rng.range(-60, 60) - vz / 16;
    // 1 mm north is about 8.983e-9 degrees; one step lasts 1/18 s; 1/cos(47°) ≈ 1.466.
    latNano += int64_t(vn) * 8983 / 18000;
    // 1466 stands for 1.466, hence the divisor 1000 times larger than for the latitude. A `ve` of
    // 3000 moves 2194 units; the product before the division needs 64 bits.
    lonNano += int64_t(ve) * 8983 * 1466 / 18000000;
    altMm += vz / 18;
  }
  // From 1e-9 to 1e-7 degrees, which fits in 32 bits: 47376900000 becomes 473769000, or 47.3769
  // degrees.
  int32_t latRaw() const { return int32_t(latNano / 100); }
  int32_t lonRaw() const { return int32_t(lonNano / 100); }
  int32_t speed2dMm() const {
    return int32_t(isqrt(uint64_t(int64_t(vn) * vn + int64_t(ve) * ve)));
  }
  int32_t speed3dCm() const {
    return int32_t(isqrt(uint64_t(int64_t(vn) * vn + int64_t(ve) * ve + int64_t(vz) * vz)) / 10);
  }
};

// Writes yymmddhhmmss.sss, always 16 characters, the element size of the "GPSU" unit. 30 ms after
// 08:00 on 1 May 2024 is "240501080000.030". Milliseconds are cut, not rounded, so they cannot
// reach 1000.
std::string gpsuText(tw::UtcTime t) {
  const tw::CivilTime c = tw::toCivil(t);
  const unsigned ms = c.nanos / 1000000;
  const unsigned fields[6] = {unsigned(c.year % 100), c.month, c.day, c.hour, c.minute, c.second};
  std::string s;
  for (unsigned f : fields) {
    s += char('0' + f / 10);
    s += char('0' + f % 10);
  }
  s += '.';
  s += char('0' + ms / 100);
  s += char('0' + ms / 10 % 10);
  s += char('0' + ms % 10);
  return s;
}

Bytes stream(std::initializer_list<Bytes> children) {
  return container("STRM", children);
}

// Three-axis elements, gathered for one payload.
std::vector<int16_t> threeAxis(uint32_t count, uint64_t& tick, Rng& rng, ImuState& imu,
                               int32_t noise, int32_t damping, const int32_t rest[3],
                               int32_t wave) {
  std::vector<int16_t> v;
  v.reserve(count * 3);
  // `tick` belongs to the caller and keeps counting, so the wave runs on smoothly from one payload
  // into the next.
  for (uint32_t i = 0; i < count; ++i, ++tick) {
    imu.step(rng, noise, damping);
    const int32_t w = triangle(tick, 397, wave);
    v.push_back(clamp16(int64_t(rest[0]) + imu.drift[0] + w));
    v.push_back(clamp16(int64_t(rest[1]) + imu.drift[1] - w / 2));
    v.push_back(clamp16(int64_t(rest[2]) + imu.drift[2]));
  }
  return v;
}

}  // namespace

GpmfClip generateGpmf(const GpmfOptions& o) {
  GpmfClip clip;
  GpmfSummary& sum = clip.summary;
  clip.payloads.reserve(o.seconds);

  // All sensors and the vehicle share this generator, so switching one off changes the numbers the
  // later ones get.
  Rng rng(o.seed);
  // The seed moves the start by less than an hour: 3725 leaves 125 seconds, so the clip starts at
  // 08:02:05.
  const tw::UtcTime start =
      tw::UtcTime::fromCivil(2024, 5, 1, 8, 0, 0).plusNanos(int64_t(o.seed % 3600) * 1000000000);
  // GPS9 counts its days from the start of 2000; this is that day's number in the 1970 count.
  const int64_t day0 = tw::UtcTime::fromCivil(2000, 1, 1, 0, 0, 0).seconds / 86400;
  Track track{47376900000 + int64_t(o.seed % 1000) * 100000, 8541700000, 408000};
  ImuState accl, gyro, grav;
  uint64_t acclTick = 0, gyroTick = 0, gravTick = 0;
  // Gravity, 9.81 m/s² in sensor units, on the first axis. Multiplying before dividing keeps the
  // decimals.
  const int32_t acclRest[3] = {9810 * kAcclScale / 1000, 0, 0};
  const int32_t gyroRest[3] = {0, 0, 0};
  const int32_t gravRest[3] = {kGravScale - 400, 0, 0};

  // The GPS clock's own numbers, so that the other data stay the same with or without jitter.
  Rng clockRng(o.seed ^ 0x5DEECE66Dull);
  int64_t clockDrift = 0;  // nanoseconds the GPS clock is ahead of the timeline
  for (uint32_t sec = 0; sec < o.seconds; ++sec) {
    Bytes body = klvU32("DVID", 1);
    append(body, klvText("DVNM", "Trackwright Cam"));

    if (o.accl) {
      auto v = threeAxis(kAcclPerSecond, acclTick, rng, accl, 40, 8, acclRest, 300);
      Bytes values = klvI16Elements("ACCL", v, 3), scal = klvI16("SCAL", {kAcclScale});
      if (o.floatAccl) {
        Bytes floats;
        // These floats are already in m/s², so the scale written with them must be 1.
        for (int16_t x : v) putU32(floats, std::bit_cast<uint32_t>(float(x) / kAcclScale));
        values = klv("ACCL", 'f', 12, uint16_t(kAcclPerSecond), floats);
        scal = klvI16("SCAL", {1});
      }
      append(body,
             stream({klvU32("TSMP", (sec + 1) * kAcclPerSecond), klvText("STNM", "Accelerometer"),
                     klvText("SIUN", "m/s\xC2\xB2"), scal, values}));
      sum.accl += kAcclPerSecond;
    }
    if (o.gyro) {
      auto v = threeAxis(kGyroPerSecond, gyroTick, rng, gyro, 25, 16, gyroRest, 60);
      append(body, stream({klvU32("TSMP", (sec + 1) * kGyroPerSecond), klvText("STNM", "Gyroscope"),
                           klvText("SIUN", "rad/s"), klvI16("SCAL", {kGyroScale}),
                           klvI16Elements("GYRO", v, 3)}));
      sum.gyro += kGyroPerSecond;
    }
    if (o.gps5 || o.gps9) {
      // The first payload gets no jitter, which keeps the first GPS time exactly at `start`.
      if (o.gpsuJitter && sec > 0) {
        // Steps of 985 to 1045 ms, pulled back towards the timeline.
        const int32_t lo = clockDrift > 15'000'000 ? 985 : 1000;
        // Only a clock more than 15 ms ahead draws steps below 1000 ms, at least 985. The drift
        // therefore never falls below zero, and it ends at most 45 ms ahead: 15 plus a step of 30.
        const int32_t hi = clockDrift < -15'000'000 ? 1045 : clockDrift > 15'000'000 ? 1000 : 1030;
        clockDrift += (int64_t(clockRng.range(lo, hi)) - 1000) * 1'000'000;
      }
      const tw::UtcTime now = start.plusNanos(int64_t(sec) * 1000000000 + clockDrift);
      const std::string gpsu = gpsuText(now);
      // "GPSU" goes into the GPS5 stream and the fixed form of GPS9; the camera form of GPS9 has
      // none.
      const bool gpsuWritten = o.gpsu && (o.gps5 || o.gps9Fixed);
      if (sec == 0 && gpsuWritten) {
        sum.firstGpsu = gpsu;
        // The base time drops the fraction of the second.
        sum.gpsBaseTime = tw::UtcTime{now.seconds, 0};
      }
      // One entry per payload, an empty one where no "GPSU" is written, so the index is the
      // second.
      sum.gpsu.push_back(gpsuWritten ? gpsu : "");
      const bool lost =
          o.noLock || std::find(o.lockLost.begin(), o.lockLost.end(), sec) != o.lockLost.end();
      const uint32_t fix = lost ? 0 : 3;
      // Drawn even when the lock is lost and the value is replaced, so that `rng` stays in step
      // and the other data do not change.
      uint16_t precision = uint16_t(rng.range(110, 190));
      if (lost) precision = 9999;
      std::vector<int32_t> g5, g9;
      Bytes g9Camera;  // 32-byte elements: seven 32-bit values, then DOP and fix as 16 bits
      g5.reserve(kGpsPerSecond * 5);
      g9.reserve(kGpsPerSecond * 9);
      for (uint32_t i = 0; i < kGpsPerSecond; ++i) {
        // The vehicle drives on without a lock too; only the copy in `pos` is changed below.
        track.step(rng);
        int32_t pos[5] = {track.latRaw(), track.lonRaw(), int32_t(track.altMm), track.speed2dMm(),
                          track.speed3dCm()};
        if (o.noLock) {
          // The receiver's default spot, as cameras report it before their first lock.
          pos[0] = 374000000, pos[1] = -1220000000, pos[2] = 0, pos[3] = 0, pos[4] = 0;
        } else if (lost) {
          pos[0] += 200000 + clockRng.range(-3000, 3000);  // about 2 km north, wandering
          pos[1] += clockRng.range(-3000, 3000);
        }
        g5.insert(g5.end(), pos, pos + 5);
        // Each fix at its own moment on the GPS clock.
        const tw::UtcTime at = now.plusNanos(int64_t(i) * 1000000000 / kGpsPerSecond);
        // Milliseconds since midnight UTC, as the GPS9 seconds field takes them.
        const int64_t ms = (at.seconds % 86400) * 1000 + at.nanos / 1000000;
        // A lost lock shows in the fixes of the payload's second half.
        const uint32_t fix9 = lost && (o.noLock || i >= kGpsPerSecond / 2) ? 0 : 3;
        g9.insert(g9.end(), pos, pos + 5);
        g9.insert(g9.end(), {int32_t(at.seconds / 86400 - day0), int32_t(ms), int32_t(precision),
                             int32_t(fix9)});
        // The seven leading values of the element just added; with two 16-bit fields they make 7 x
        // 4 + 2 x 2 = 32 bytes.
        for (size_t k = g9.size() - 9; k < g9.size() - 2; ++k) putU32(g9Camera, uint32_t(g9[k]));
        putU16(g9Camera, precision);
        putU16(g9Camera, uint16_t(fix9));
        if (o.gps5) {
          // The summary is computed from the integers that are written, not from the finer
          // position of the track.
          GpsPoint p{double(pos[0]) / kGps5Scales[0], double(pos[1]) / kGps5Scales[1],
                     double(pos[2]) / kGps5Scales[2]};
          // This test works only because the count is raised after it.
          if (sum.gps5 == 0) sum.firstGps5 = p;
          sum.lastGps5 = p;
          ++sum.gps5;
        }
      }
      const Bytes gpsuUnit = klv("GPSU", 'U', 16, 1, Bytes(gpsu.begin(), gpsu.end()));
      if (o.gps5) {
        Bytes s = klvU32("TSMP", (sec + 1) * kGpsPerSecond);
        append(s, klvText("STNM", "GPS (Lat., Long., Alt., 2D speed, 3D speed)"));
        append(s, klvU32("GPSF", fix));
        if (o.gpsu) append(s, gpsuUnit);
        append(s, klvU16("GPSP", precision));
        // Five elements of three characters; the lone "m" is filled up with zeros.
        append(s,
               klv("UNIT", 'c', 3, 5,
                   Bytes{'d', 'e', 'g', 'd', 'e', 'g', 'm', 0, 0, 'm', '/', 's', 'm', '/', 's'}));
        Bytes scal;
        for (int32_t x : kGps5Scales) putU32(scal, uint32_t(x));
        append(s, klv("SCAL", 'l', 4, 5, scal));
        append(s, klvI32Elements("GPS5", g5, 5));
        append(body, container("STRM", s));
      }
      if (o.gps9) {
        Bytes s = klvU32("TSMP", (sec + 1) * kGpsPerSecond);
        append(s, klvText("STNM", "GPS (Lat., Long., Alt., 2D, 3D, days, secs, DOP, fix)"));
        if (o.gps9Fixed && o.gpsu) append(s, gpsuUnit);
        // Tells the layout of the '?' elements: seven 32-bit and two 16-bit fields. It must stand
        // before the values it describes.
        if (!o.gps9Fixed)
          append(s, klv("TYPE", 'c', 9, 1, Bytes{'l', 'l', 'l', 'l', 'l', 'l', 'l', 'S', 'S'}));
        Bytes scal;
        for (int32_t x : kGps9Scales) putU32(scal, uint32_t(x));
        append(s, klv("SCAL", 'l', 4, 9, scal));
        // The fixed form stores all nine fields as 32 bits, 36 bytes per element instead of 32.
        append(s, o.gps9Fixed ? klvI32Elements("GPS9", g9, 9)
                              : klv("GPS9", '?', 32, uint16_t(kGpsPerSecond), g9Camera));
        append(body, container("STRM", s));
        sum.gps9 += kGpsPerSecond;
      }
    }
    if (o.grav) {
      auto v = threeAxis(kGravPerSecond, gravTick, rng, grav, 30, 64, gravRest, 200);
      append(body,
             stream({klvU32("TSMP", (sec + 1) * kGravPerSecond), klvText("STNM", "Gravity Vector"),
                     klvI16("SCAL", {kGravScale}), klvI16Elements("GRAV", v, 3)}));
      sum.grav += kGravPerSecond;
    }
    clip.payloads.push_back(container("DEVC", body));
  }
  return clip;
}

namespace {

// The whole length of the unit at `at` (header, value and padding), or 0 if it is cut off.
size_t unitLength(const Bytes& b, size_t at) {
  // `at` must not lie behind the end, or the difference would wrap. Standing exactly at the end
  // gives 0, which stops the callers' loops.
  if (b.size() - at < tw::kUnitHeaderSize) return 0;
  const size_t whole = tw::paddedUnitSize(tw::UnitHeader(&b[at]).valueSize());
  return whole <= b.size() - at ? whole : 0;
}

// Starts behind the unit's own 8-byte header and looks at its direct children only, not deeper.
bool holdsKey(const Bytes& unit, std::string_view key) {
  for (size_t at = 8, n; (n = unitLength(unit, at)) != 0; at += n) {
    if (std::string_view(reinterpret_cast<const char*>(&unit[at]), 4) == key) return true;
  }
  return false;
}

}  // namespace

// Cuts between top-level units, padding included. A cut-off unit at the end is dropped.
std::vector<Bytes> splitPayloads(const Bytes& raw) {
  std::vector<Bytes> out;
  for (size_t at = 0, n; (n = unitLength(raw, at)) != 0; at += n) {
    out.emplace_back(raw.begin() + ptrdiff_t(at), raw.begin() + ptrdiff_t(at + n));
  }
  return out;
}

Bytes withoutStreams(const Bytes& payload, std::string_view key) {
  Bytes out;
  for (size_t at = 0, n; (n = unitLength(payload, at)) != 0; at += n) {
    const Bytes unit(payload.begin() + ptrdiff_t(at), payload.begin() + ptrdiff_t(at + n));
    // A top-level unit of plain values has no children to filter, so it is copied as it is.
    if (unit[4] != 0) {
      append(out, unit);
      continue;
    }
    Bytes body;
    for (size_t c = 8, m; (m = unitLength(unit, c)) != 0; c += m) {
      const Bytes child(unit.begin() + ptrdiff_t(c), unit.begin() + ptrdiff_t(c + m));
      const bool stream =
          std::string_view(reinterpret_cast<const char*>(child.data()), 4) == "STRM";
      // Only a "STRM" that directly holds `key` is left out; other children stay, in their order.
      if (!(stream && holdsKey(child, key))) append(body, child);
    }
    // The body may be shorter now, so container works out a new element size and repeat. If no
    // child is left, an empty unit remains.
    append(out, container(std::string_view(reinterpret_cast<const char*>(unit.data()), 4), body));
  }
  return out;
}

}  // namespace clipgen
