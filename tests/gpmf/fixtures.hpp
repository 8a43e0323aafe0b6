// Small helpers shared by the GPMF tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "clipgen/gpmf_builder.hpp"
#include "gpmf/decoders.hpp"
#include "gpmf/payload.hpp"
#include "gpmf/records.hpp"
#include "gpmf/stream_kinds.hpp"
#include "gpmf/streams.hpp"
#include "gpmf/unit_reader.hpp"
#include "mp4/fixtures.hpp"
#include "mp4/sample_list.hpp"
#include "support/telemetry.hpp"

namespace tw::testing {

using clipgen::Bytes;

inline Bytes hex(std::initializer_list<int> bytes) {
  Bytes b;
  for (int x : bytes) b.push_back(uint8_t(x));
  return b;
}

// Units view the bytes they were read from, so these must outlive them.
inline Result<UnitList> readUnits(const Bytes& b) {
  return parseGPMFRecursive(b);
}
Result<UnitList> readUnits(Bytes&&) = delete;

// Success when the read came to the clean end; else the short end or the failure it met.
inline ::testing::AssertionResult readWhole(const Result<UnitList>& r) {
  if (!r.ok()) return ::testing::AssertionFailure() << r.err().message();
  if (r.value().end != errEOF()) return ::testing::AssertionFailure() << r.value().end.message();
  return ::testing::AssertionSuccess();
}

// Bytes together with the units read from them (moving a vector keeps its buffer).
struct Parsed {
  explicit Parsed(Bytes b) : bytes(std::move(b)), read(readUnits(bytes)) {}
  Bytes bytes;
  Result<UnitList> read;
};
inline Parsed parse(Bytes b) {
  return Parsed(std::move(b));
}

// A unit made by hand; `value` must outlive it.
inline GPMFUnit unit(std::string_view key, uint8_t type, uint16_t size, uint16_t count,
                     const Bytes& value) {
  GPMFUnit u;
  for (size_t i = 0; i < 4; ++i) u.Key[i] = key[i];
  u.Type = type;
  u.ElementSize = size;
  u.ElementCount = count;
  u.Value = value;
  return u;
}

inline Bytes gpsu(std::string_view text) {
  return clipgen::klv("GPSU", 'U', uint8_t(text.size()), 1, Bytes(text.begin(), text.end()));
}

// A "STRM" of `elements` GPS5 fixes (every raw value 1) under the usual five 32-bit scales,
// with a "GPSU" of `when` unless it is empty, and a "GPSF" of `fix`.
inline Bytes gps5Stream(std::string_view when, int elements, uint32_t fix = 3) {
  Bytes body = when.empty() ? Bytes{} : gpsu(when);
  clipgen::append(body, clipgen::klvU32("GPSF", fix));
  clipgen::append(body, clipgen::klvI32("SCAL", {10000000, 10000000, 1000, 1000, 100}));
  clipgen::append(
      body, clipgen::klvI32Elements("GPS5", std::vector<int32_t>(size_t(5 * elements), 1), 5));
  return clipgen::container("STRM", body);
}

// The nine values of a GPS9 record, in the order of its fields.
struct Gps9Values {
  double lat, lon, alt, speed2d, speed3d, days, seconds, dop, fix;
};
inline void expectGps9(const GPS9Sample& s, const Gps9Values& w) {
  EXPECT_EQ(s.Latitude, w.lat);
  EXPECT_EQ(s.Longitude, w.lon);
  EXPECT_EQ(s.Altitude, w.alt);
  EXPECT_EQ(s.Speed2D, w.speed2d);
  EXPECT_EQ(s.Speed3D, w.speed3d);
  EXPECT_EQ(s.Days, w.days);
  EXPECT_EQ(s.Seconds, w.seconds);
  EXPECT_EQ(s.DOP, w.dop);
  EXPECT_EQ(s.Fix, w.fix);
}

// A payload of one device: a "DEVC" holding its "DVID" (when given), a name and one stream.
inline Bytes devc(const Bytes& device, int16_t value = 1) {
  Bytes body;
  if (!device.empty()) clipgen::append(body, clipgen::klv("DVID", 'L', 4, 1, device));
  clipgen::append(body, clipgen::klvText("DVNM", "Camera"));
  clipgen::append(body,
                  clipgen::container("STRM", {clipgen::klvI16("SCAL", {1}),
                                              clipgen::klvI16Elements("ACCL", {value, 2, 3}, 3)}));
  return clipgen::container("DEVC", body);
}
inline const Bytes kCamera{0, 0, 0, 1};

// The bytes of a real recording of the samples folder.
inline Bytes readRecording(const std::string& name) {
  std::ifstream in(std::string(TW_SAMPLES_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Samples holding these payloads, each with its duration.
inline SampleList sampleList(const std::vector<std::pair<Bytes, uint32_t>>& payloads) {
  SampleList samples;
  for (const auto& [bytes, duration] : payloads) {
    const uint64_t at = samples.addBytes(bytes.size());
    std::copy(bytes.begin(), bytes.end(), samples.bytesAt(at));
    samples.addSample(at, uint32_t(bytes.size()), duration);
  }
  return samples;
}

// The bytes of each payload found in media data; each lasts as long as cameras time theirs.
inline std::vector<Bytes> foundPayloads(const SampleList& samples) {
  std::vector<Bytes> out;
  for (const Mp4Sample s : samples) {
    out.push_back(bytesOf(s.Data));
    EXPECT_EQ(s.Duration, 1001u);
  }
  return out;
}

// The first GPS9 fix of the real recording hero11.raw.
inline constexpr Gps9Values kHero11First = {42.4261529, -8.6499795, 34.098, 0.018, 0.01,
                                            8298,       48576.899,  1.79,   3};

}  // namespace tw::testing
